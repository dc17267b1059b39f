# The two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
BUILD ?= build
SANITIZER_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache

CMAKE_COMMON := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps frontend configure build run test clean sanitize-build tsan-build

all: build

deps:
	@bash scripts/install-deps.sh

# The page: installed from the lock file, built into frontend-dist/ and embedded by CMake.
frontend: deps
	@if [ -f frontend/package.json ]; then \
	  cd frontend && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DDRAVIN_FRONTEND_TESTS=ON \
	  -DDRAVIN_SANITIZER_BUILD_DIR=$(abspath $(SANITIZER_BUILD))

build: frontend configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dravin

sanitize-build: deps frontend
	cmake -S . -B $(SANITIZER_BUILD) $(CMAKE_COMMON) -DDRAVIN_SANITIZE=ON -DDRAVIN_GUI=OFF -DDRAVIN_BENCH=OFF
	cmake --build $(SANITIZER_BUILD) -j $(JOBS)

# ThreadSanitizer for the shell and job suites, which hold the concurrency tests.
tsan-build: deps frontend
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_COMMON) -DDRAVIN_SANITIZE_THREAD=ON -DDRAVIN_GUI=OFF -DDRAVIN_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target dravin_shell_tests dravin_jobs_tests

test: sanitize-build tsan-build build
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DDRAVIN_SANITIZER_BUILD_DIR=$(abspath $(SANITIZER_BUILD)) \
	  -DDRAVIN_TSAN_BUILD_DIR=$(abspath $(TSAN_BUILD))
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZER_BUILD) $(TSAN_BUILD) frontend-dist
