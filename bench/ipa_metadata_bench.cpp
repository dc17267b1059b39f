// read_ipa_metadata on a 1 GiB IPA whose Info.plist is the last entry, against `unzip -p`
// of the same entry: only the central directory and that one entry are read.

#include "tools/ipa_metadata.h"

#include <benchmark/benchmark.h>

#include <plist/plist.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Both benchmarks look up the same Info.plist in one archive, which is built on first use and then
// shared. One reads it inside this process; the other starts a new unzip process in every
// iteration and waits for it, so its figure includes the process start. The archive stays in the
// temporary folder until the shared object that owns it is destroyed at exit.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path big_ipa = fs::temp_directory_path() / "dravin-bench-1gib.ipa";
const char* info_entry = "Payload/Big.app/Info.plist";

std::string info_plist()
{
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each node set into it, so the single plist_free below
    // releases the strings as well.
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.big"));
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("1.0"));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    std::string text(xml, length);
    std::free(xml);
    plist_free(dict);
    return text;
}

// The large entry is stored, not deflated, and comes from a sparse file, so writing the
// archive costs about one pass over 1 GiB.
bool make_big_ipa()
{
    fs::path filler = fs::temp_directory_path() / "dravin-bench-filler";
    {
        int fd = ::open(filler.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        // 1LL << 30 is 1,073,741,824 bytes; extending the empty file leaves a hole that reads as
        // zeros.
        if (fd < 0 || ::ftruncate(fd, 1LL << 30) != 0)
            return false;
        ::close(fd);
    }
    int error = 0;
    zip_t* archive = zip_open(big_ipa.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    zip_int64_t big = zip_file_add(archive, "Payload/Big.app/Big", zip_source_file(archive, filler.c_str(), 0, 0), 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(big), ZIP_CM_STORE, 0);
    // zip_source_buffer keeps only a pointer, and the bytes are read in zip_close, so the text has
    // to outlive the call that adds it.
    static const std::string plist = info_plist();
    zip_file_add(archive, info_entry, zip_source_buffer(archive, plist.data(), plist.size(), 0), 0);
    // Entries are only written out here, so the filler must still exist until this call returns.
    bool written = zip_close(archive) == 0;
    fs::remove(filler);
    return written;
}

class BigIpa {
public:
    BigIpa() { ready_ = make_big_ipa(); }
    ~BigIpa() { fs::remove(big_ipa); }
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

BigIpa& big_ipa_file()
{
    // Built once, on the first call; a failed build is not tried again, and each benchmark then
    // reports the error through ready().
    static BigIpa file;
    return file;
}

void BM_ReadIpaMetadata(benchmark::State& state)
{
    // Asking before the loop keeps the building of the archive out of the measured time.
    if (!big_ipa_file().ready()) {
        state.SkipWithError("cannot write the 1 GiB IPA");
        return;
    }
    for (auto _ : state) {
        auto info = dravin::read_ipa_metadata(big_ipa);
        if (info.bundle_id != "com.example.big")
            state.SkipWithError("wrong bundle id");
    }
}
BENCHMARK(BM_ReadIpaMetadata)->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_UnzipPipe(benchmark::State& state)
{
    if (!big_ipa_file().ready()) {
        state.SkipWithError("cannot write the 1 GiB IPA");
        return;
    }
    std::string archive = big_ipa.string();
    std::string entry = info_entry;
    char program[] = "/usr/bin/unzip";
    char option[] = "-p";
    char* argv[] = {program, option, archive.data(), entry.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child goes to /dev/null, so the extracted plist does not mix with the
    // benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("unzip cannot start");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("unzip failed");
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_UnzipPipe)->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
