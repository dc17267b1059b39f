# The two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
BUILD ?= build
SANITIZER_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS ?= 1000000
FUZZ_JOBS ?= 1
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache
# Paths relative to the clone, so a clone in another folder reuses what an earlier one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)

# Line tables are all that backtraces and sanitizer reports need; full debug information
# doubled the compile time. The sanitizer trees run at -O1, which keeps their reports exact
# and halves their compile time again.
# Unity batches of four files (the test suites take eight, at -Og: cmake/dravin_library.cmake):
# the same templates were otherwise compiled in every file.
CMAKE_COMMON := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=4
OPTIMIZED_FLAGS := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
SANITIZER_FLAGS := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

.PHONY: all deps frontend configure build run test clean sanitize-build tsan-build package fuzz-build fuzz

all: build

deps:
	@bash scripts/install-deps.sh

# The page: installed from the lock file, built into frontend-dist/ and embedded by CMake.
frontend: deps
	@if [ -f frontend/package.json ]; then \
	  cd frontend && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) $(OPTIMIZED_FLAGS) -DDRAVIN_FRONTEND_TESTS=ON \
	  -DDRAVIN_SANITIZER_BUILD_DIR=$(abspath $(SANITIZER_BUILD))

build: frontend configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dravin

# The Debian package, written to $(BUILD)/package/.
package: frontend configure
	cmake --build $(BUILD) -j $(JOBS) --target dravin dravin_licences dravin_package_docs
	cd $(BUILD) && cpack

sanitize-build: deps frontend
	cmake -S . -B $(SANITIZER_BUILD) $(CMAKE_COMMON) $(SANITIZER_FLAGS) -DDRAVIN_SANITIZE=ON -DDRAVIN_GUI=OFF -DDRAVIN_BENCH=OFF
	cmake --build $(SANITIZER_BUILD) -j $(JOBS)

# ThreadSanitizer for the shell and job suites, which hold the concurrency tests.
tsan-build: deps frontend
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_COMMON) $(SANITIZER_FLAGS) -DDRAVIN_SANITIZE_THREAD=ON -DDRAVIN_GUI=OFF -DDRAVIN_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target dravin_shell_tests dravin_jobs_tests

# libFuzzer targets: clang with ASan and UBSan, every library instrumented, at -O1 as
# libFuzzer's own guide builds them.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_COMMON) $(SANITIZER_FLAGS) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DDRAVIN_FUZZ=ON -DDRAVIN_GUI=OFF -DDRAVIN_TESTS=OFF -DDRAVIN_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target dravin_fuzzers

# Each target for FUZZ_RUNS runs, spread over FUZZ_JOBS workers (FUZZ_WORKERS per target when set).
fuzz: fuzz-build
	bash fuzz/run_all.sh $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_JOBS)

test: sanitize-build tsan-build fuzz-build build
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) $(OPTIMIZED_FLAGS) -DDRAVIN_SANITIZER_BUILD_DIR=$(abspath $(SANITIZER_BUILD)) \
	  -DDRAVIN_TSAN_BUILD_DIR=$(abspath $(TSAN_BUILD)) -DDRAVIN_FUZZ_BUILD_DIR=$(abspath $(FUZZ_BUILD))
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZER_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) frontend-dist
