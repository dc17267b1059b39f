/*
 * Exercises the way of an update from its signed bytes to a running program. A test signs a small
 * payload, writes it to a scratch folder, has Ed25519UpdateTrust verify it and hands the resulting
 * VerifiedRelease to LinuxUpdateLauncher, which either starts it as an installer or puts it in
 * place of an executable. Launched programs run detached, so results are seen by polling for a
 * marker file that the payload writes. Replacement takes two steps in order, prepare_replacement
 * and then start_replacement, and waits for the process whose id the launcher was given.
 */
#include "platform/linux/core/linux_update_launcher.h"
#include "platform/linux/core/signed_release.h"

#include "fakes/release_signing.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// posix_spawn takes the environment as an argument, so the children get this process's own.
extern char** environ;

namespace dravin {
namespace {

using testing::ReleaseKeys;

// The temporary stream is closed at the end of the statement, so the bytes can be read by the next
// line. An existing file is truncated and rewritten in place, and a new one gets no execute
// permission.
void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, the same as an empty one, so callers for whom the
// difference matters check for emptiness.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Waits for a started detached program to leave its mark; the program runs on its own.
std::string wait_for_file(const std::filesystem::path& path, std::chrono::seconds limit)
{
    // The steady clock keeps the limit right when the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) {
            std::string content = read_file(path);
            // A final newline marks the content as complete; a file without one is taken as still
            // being written and is read again after the pause.
            if (!content.empty() && content.back() == '\n')
                return content;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty string means the limit passed. Content returned above is not empty, so callers can
    // tell the two apart.
    return {};
}

// A harmless release: writes its arguments and working folder to a marker.
std::string marker_program(const std::filesystem::path& marker)
{
    // The text goes to a .part file and is then renamed, so the marker appears with its whole
    // line. Started with --silent in /tmp/x it holds "--silent @ /tmp/x"; with no arguments the
    // line begins with " @ ". The path stands in single quotes in the script, so it must contain
    // none itself.
    return "#!/bin/sh\necho \"$* @ $(pwd)\" > '" + marker.string() + ".part' && mv '" + marker.string() + ".part' '" +
           marker.string() + "'\n";
}

std::vector<ReleasePublicKey> keys_of(const ReleaseKeys& keys)
{
    return parse_release_public_keys(keys.public_hex()).value();
}

// "DRAVSIG1" and a signature over every byte before it, as releases were signed before the
// version was bound: no longer read.
std::string old_form(const ReleaseKeys& keys, std::string_view payload)
{
    // The result is the payload, 8 bytes of marker and 64 bytes of signature. The signature covers
    // the payload but not the marker, and its length is passed explicitly because it may contain
    // zero bytes.
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         keys.secret_key.data());
    return std::string(payload) + "DRAVSIG1" + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

TEST(ReleasePublicKeys, ReadsTheBuildSetting)
{
    std::string key(64, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> count;  // nothing: refused
    };
    // Empty text is a valid list of no keys, which differs from a refusal. Empty pieces between
    // separators are skipped, capital hex digits are accepted and a repeated key is counted again:
    // key, B-key and key give 3. A single malformed piece refuses the whole list, so a mistyped
    // setting does not quietly drop a key.
    const Case cases[] = {
        {"empty", "", 0},
        {"one", key, 1},
        {"separators", key + "," + std::string(64, 'B') + "; " + key, 3},
        {"a doubled separator", key + ",," + key + "\n", 2},
        {"one digit short", std::string(63, 'a'), std::nullopt},
        {"not hex", std::string(63, 'a') + "g", std::nullopt},
        {"one malformed among good ones", key + "," + std::string(65, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = parse_release_public_keys(c.text);
        // Success is compared first, because the key count may be read only from a list that was
        // accepted.
        ASSERT_EQ(keys.ok(), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(keys->size(), *c.count);
        }
    }
}

TEST(SignedRelease, SignedInstallerIsStartedWithSilentInItsFolder)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    auto release = scratch.path() / "DravinSetup";
    write_file(release, keys.sign(marker_program(marker)));

    Ed25519UpdateTrust trust(keys_of(keys));
    auto checked = trust.verify(release);
    ASSERT_TRUE(checked) << checked.error_text();
    LinuxUpdateLauncher launcher;
    // The first star takes the owning pointer out of the result and the second reaches the
    // release. The release stays owned by the test while the launcher uses it.
    auto started = launcher.start_installer(**checked, scratch.path());
    ASSERT_TRUE(started) << started.error_text();
    EXPECT_EQ(wait_for_file(marker, std::chrono::seconds(10)), "--silent @ " + scratch.path().string() + "\n");
}

TEST(SignedRelease, EveryFileNotSignedByTheVendorIsRefused)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    ReleaseKeys stranger = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    std::string program = marker_program(marker);
    std::string signed_release = keys.sign(program);
    std::string changed = signed_release;
    // The payload begins with "#!/bin/sh", so byte 3 is 'b' (0x62) and becomes 'c' (0x63). Length
    // and trailer stay as they were, which leaves the signature as the thing that no longer fits.
    changed[3] ^= 0x01;

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The purposes are given with explicit lengths because a view made from the literal alone
    // would stop at the first zero byte. "Dravin update" has 13 characters, so 14 includes the
    // zero, while 24 covers "Dravin release signature" with no zero after it. The cases signed
    // with the right key show that a genuine signature is not enough: purpose, version and a
    // payload that is not empty count too.
    const Case cases[] = {
        {"one byte changed", changed},
        {"signature cut short", signed_release.substr(0, signed_release.size() - 1)},
        {"signed by another key", stranger.sign(program)},
        {"no signature", program},
        {"empty file", ""},
        {"only a trailer", keys.sign("")},
        {"signed for another purpose", keys.sign(program, "1.0.2", std::string_view("Dravin update\0", 14))},
        {"purpose without its end", keys.sign(program, "1.0.2", std::string_view("Dravin release signature", 24))},
        {"trailer claims another version", keys.sign(program, "1.0.2", testing::release_purpose, "9.0")},
        {"version with a space", keys.sign(program, "1.0 2")},
        {"the earlier form: a signature over the bytes alone", old_form(keys, program)},
    };
    Ed25519UpdateTrust trust(keys_of(keys));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.path() / "DravinSetup";
        write_file(path, c.bytes);
        auto checked = trust.verify(path);
        ASSERT_FALSE(checked);
        // Each case gives the same text, so the message does not depend on which check refused the
        // file.
        EXPECT_EQ(checked.error_text(), unsigned_release_text);
    }
    // A build with no vendor key trusts nothing, not even a well-signed file.
    write_file(scratch.path() / "DravinSetup", signed_release);
    // The bytes are the well-signed release written just above, so the empty key list is the sole
    // reason for this refusal.
    EXPECT_FALSE(Ed25519UpdateTrust({}).verify(scratch.path() / "DravinSetup"));
    EXPECT_FALSE(trust.verify(scratch.path()));
    EXPECT_FALSE(trust.verify(scratch.path() / "missing"));
    // The payload would have written the marker if it had been run, so its absence shows that
    // checking does not execute the file.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SignedRelease, CarriesTheSignedVersion)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    ReleaseKeys other = ReleaseKeys::make();
    auto release = scratch.path() / "DravinSetup";
    std::string version(64, '7');
    write_file(release, keys.sign("payload", version));
    // The signing key stands second in the list, so the check must go on after the first key does
    // not fit.
    auto checked = Ed25519UpdateTrust(parse_release_public_keys(other.public_hex() + "," + keys.public_hex()).value())
                       .verify(release);
    ASSERT_TRUE(checked);
    EXPECT_EQ((*checked)->version(), version);
    // "payload" is 7 bytes long, so the sealed copy holds the program without its trailer. The
    // cast to a reference throws if the release is of another type.
    EXPECT_EQ(dynamic_cast<SealedRelease&>(**checked).size(), 7u);
}

TEST(SignedRelease, OnlyARegularFileIsOpened)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto real = scratch.path() / "real";
    write_file(real, keys.sign("#!/bin/sh\n"));
    auto fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto link = scratch.path() / "link";
    std::filesystem::create_symlink(real, link);

    Ed25519UpdateTrust trust(keys_of(keys));
    // The plain file is accepted first, which shows that the link to it below is refused for being
    // a link and not for its content.
    EXPECT_TRUE(trust.verify(real));
    // A FIFO with no writer would block an open for ever.
    auto from_fifo = check_signed_release(fifo, keys_of(keys));
    ASSERT_FALSE(from_fifo);
    // check_signed_release names the actual reason, while Ed25519UpdateTrust::verify answers with
    // its one general text, as the link below shows.
    EXPECT_EQ(from_fifo.error_text(), "not a regular file");
    auto through_link = trust.verify(link);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error_text(), unsigned_release_text);
}

TEST(SignedRelease, OnlyAScriptKeepsItsMemoryFileOpen)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    const char* bin_dir = std::getenv("DRAVIN_TEST_BIN_DIR");
    // The helper is looked for in the folder from the environment, or in the current folder when
    // that is not set. A wrong folder shows up as empty content, which the next line catches
    // before anything is signed.
    auto binary = read_file(std::filesystem::path(bin_dir ? bin_dir : ".") / "dravin-fake-fd-report");
    ASSERT_FALSE(binary.empty());
    auto report = scratch.path() / "report";
    auto release = scratch.path() / "DravinSetup";
    write_file(release, keys.sign(binary));
    ::setenv("DRAVIN_FD_REPORT", report.c_str(), 1);

    Ed25519UpdateTrust trust(keys_of(keys));
    auto checked = trust.verify(release);
    ASSERT_TRUE(checked);
    ASSERT_TRUE(LinuxUpdateLauncher().start_installer(**checked, scratch.path()));
    // A binary is not handed the memory file with the release's bytes.
    std::string inherited = " " + wait_for_file(report, std::chrono::seconds(10));
    // A space was put in front of the report so that its first number can be matched like the
    // others. A lone space therefore means that no report came in time.
    ASSERT_NE(inherited, " ");
    EXPECT_EQ(inherited.substr(0, 6), " 0 1 2") << inherited;
    int memory_file = dynamic_cast<SealedRelease&>(**checked).fd();
    // The number is searched for with a delimiter on both sides, so that descriptor 5 is not found
    // inside 15. The last number of the report is followed by a newline instead of a space, which
    // the next check covers.
    EXPECT_EQ(inherited.find(" " + std::to_string(memory_file) + " "), std::string::npos) << inherited;
    EXPECT_EQ(inherited.find(" " + std::to_string(memory_file) + "\n"), std::string::npos) << inherited;
    ::unsetenv("DRAVIN_FD_REPORT");
}

// Run by the test below, in a process namespace of its own where memory files made without
// MFD_EXEC cannot be executed.
TEST(SignedReleaseChild, InstallerStartsFromItsMemoryFile)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    write_file(scratch.path() / "DravinSetup", keys.sign(marker_program(marker)));
    // The trust object is gone after this statement, so the release must be usable without it.
    auto checked = Ed25519UpdateTrust(keys_of(keys)).verify(scratch.path() / "DravinSetup");
    ASSERT_TRUE(checked);
    auto started = LinuxUpdateLauncher().start_installer(**checked, scratch.path());
    ASSERT_TRUE(started) << started.error_text();
    EXPECT_FALSE(wait_for_file(marker, std::chrono::seconds(10)).empty());
}

TEST(SignedRelease, InstallerStartsWhereMemoryFilesAreNotExecutableByDefault)
{
    // vm.memfd_noexec (Linux 6.3) belongs to a process namespace, so a run of our own may
    // set it without touching the machine's.
    if (::geteuid() != 0 || !std::filesystem::exists("/proc/sys/vm/memfd_noexec") ||
        std::system("unshare --pid --fork true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root, process namespaces and a kernel with vm.memfd_noexec";
    // The path is resolved before the shell starts, since /proc/self in there would name the
    // shell's own process.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    // unshare puts its children, not itself, into the new process namespace, so --fork is needed
    // for the shell to be inside it. The argument after the script becomes $0, which passes the
    // binary's path without nesting quotes. The && keeps the child from running, and passing, when
    // the setting could not be written.
    std::string command = "unshare --pid --fork sh -c 'echo 1 > /proc/sys/vm/memfd_noexec && exec \"$0\" "
                          "--gtest_filter=SignedReleaseChild.InstallerStartsFromItsMemoryFile' '" +
                          self.string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(SignedRelease, CheckedBytesAreStartedEvenWhenTheFileChangesAfterTheCheck)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    auto release = scratch.path() / "DravinSetup";
    write_file(release, keys.sign(marker_program(marker)));
    Ed25519UpdateTrust trust(keys_of(keys));
    auto checked = trust.verify(release);
    ASSERT_TRUE(checked);
    // Swapped in after the check: must never run.
    write_file(release, "#!/bin/sh\necho swapped > '" + marker.string() + "'\n");
    ASSERT_TRUE(LinuxUpdateLauncher().start_installer(**checked, scratch.path()));
    // The swapped script would write "swapped" to the same marker, so the line with --silent
    // proves that the bytes verified earlier were the ones that ran.
    EXPECT_EQ(wait_for_file(marker, std::chrono::seconds(10)), "--silent @ " + scratch.path().string() + "\n");
}

// The arguments are taken by value because argv points into their buffers, which must live until
// the call returns. The first one must be a full path, as posix_spawn does not search PATH.
pid_t spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // The argument array has to end with a null pointer; that is how its length is known.
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// The id of a process that has ended and been reaped.
pid_t ended_process()
{
    pid_t pid = spawn({"/bin/true"});
    ::waitpid(pid, nullptr, 0);
    // After waitpid the id no longer names this child, so a replacement told to wait for it can go
    // ahead at once.
    return pid;
}

// A running executable, a signed release to replace it, and the replacement prepared.
struct ReplaceWorld {
    // Members are initialised in the order they are declared, so scratch must stay before the
    // paths built from it, and marker before the program text that contains it.
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    std::filesystem::path marker = scratch.path() / "marker";
    std::filesystem::path current = scratch.path() / "app" / "dravin";
    std::string program = marker_program(marker);
    // This stays null when verification fails in the constructor, and prepare dereferences it.
    std::unique_ptr<VerifiedRelease> release;

    ReplaceWorld()
    {
        std::filesystem::create_directories(current.parent_path());
        // The old text differs from the release's program, so reading the file shows whether it
        // has been replaced.
        write_file(current, "#!/bin/sh\necho old > /dev/null\n");
        write_file(scratch.path() / "update.bin", keys.sign(program));
        std::filesystem::create_directories(scratch.path() / "private");
        auto checked = Ed25519UpdateTrust(keys_of(keys)).verify(scratch.path() / "update.bin");
        // A constructor cannot use ASSERT, which returns a value-less result from the function, so
        // the failure is recorded here and the move below is guarded separately.
        EXPECT_TRUE(checked);
        if (checked)
            release = std::move(*checked);
    }

    Result<ReplacePlan> prepare(LinuxUpdateLauncher& launcher)
    {
        return launcher.prepare_replacement(*release, scratch.path() / "private");
    }
};

// Follows one replacement from the check of the target to the new program's marker, then looks at
// what is left on disk. The launcher gets the id of an ended process, so the script has nothing to
// wait for.
TEST(SignedRelease, ReplaceRoadPutsTheReleaseInPlaceAndStartsIt)
{
    ReplaceWorld world;
    // The name the script once staged the copy under, planted as a link to a bystander.
    auto bystander = world.scratch.path() / "bystander";
    write_file(bystander, "keep me\n");
    auto link = world.current.parent_path() / "dravin.dravin-new";
    // Writing through this link would change the bystander's text, so both the link and its target
    // are compared at the end.
    std::filesystem::create_symlink(bystander, link);

    LinuxUpdateLauncher launcher(ended_process());
    ASSERT_TRUE(launcher.check_replaceable(world.current));
    auto plan = world.prepare(launcher);
    ASSERT_TRUE(plan) << plan.error_text();
    EXPECT_EQ(read_file(plan->script), replace_script_text());
    ASSERT_TRUE(launcher.start_replacement(*plan, world.current));

    // The line starts with " @ " because the replaced program is started without arguments, unlike
    // the installer, and its folder is the one this test runs in.
    EXPECT_EQ(wait_for_file(world.marker, std::chrono::seconds(20)),
              " @ " + std::filesystem::current_path().string() + "\n");
    // The file now holds the program text alone; the signature trailer has not been copied along.
    EXPECT_EQ(read_file(world.current), world.program);
    // All permission bits are compared, not just the execute ones. The old file was written
    // without execute permission, so the mode cannot have been carried over from it.
    EXPECT_EQ(std::filesystem::status(world.current).permissions() & std::filesystem::perms::all,
              static_cast<std::filesystem::perms>(0755));
    EXPECT_FALSE(std::filesystem::exists(plan->new_executable));
    EXPECT_TRUE(std::filesystem::exists(plan->script));
    // The link is left alone, and nothing else is left beside the executable.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(bystander), "keep me\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(world.current.parent_path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted before the exact
    // comparison, which also catches a leftover temporary file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dravin", "dravin.dravin-new"}));
}

TEST(SignedRelease, ReplaceScriptWaitsForTheProgramToEnd)
{
    ReplaceWorld world;
    // The sleeper plays the running program. Its 60 seconds outlast the pause below, so it ends
    // when this test stops it.
    pid_t program = spawn({"/bin/sleep", "60"});
    LinuxUpdateLauncher launcher(program);
    auto plan = world.prepare(launcher);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(launcher.start_replacement(*plan, world.current));

    // Longer than the 2 s the script once waited blindly.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The old program must be neither replaced nor followed by the new one while it still runs, so
    // both the marker and the file are checked.
    EXPECT_FALSE(std::filesystem::exists(world.marker));
    EXPECT_EQ(read_file(world.current), "#!/bin/sh\necho old > /dev/null\n");

    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    // The sleeper was reaped as well as killed, because a dead child that has not been waited for
    // still holds its process id.
    EXPECT_FALSE(wait_for_file(world.marker, std::chrono::seconds(20)).empty());
    EXPECT_EQ(read_file(world.current), world.program);
}

TEST(SignedRelease, ReplacementNeedsAFolderThatTakesTheNewFile)
{
    ScratchFolder scratch;
    LinuxUpdateLauncher launcher;
    // The target itself does not exist here; what is asked is whether its folder takes a new file.
    // The next line requires that the check leaves nothing behind in it.
    EXPECT_TRUE(launcher.check_replaceable(scratch.path() / "dravin"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    // /proc exists but takes no new files, even from root, while the other folder is missing, so
    // the two refusals have different causes.
    for (const char* folder : {"/proc", "/no/such/folder"}) {
        SCOPED_TRACE(folder);
        auto refused = launcher.check_replaceable(std::filesystem::path(folder) / "dravin");
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error_text().find("(os error "), std::string::npos) << refused.error_text();
    }
}

TEST(RunningExecutable, PathWithoutTheDeletedMark)
{
    ScratchFolder scratch;
    struct Case {
        const char* name;
        const char* file;
        void (*change)(const std::filesystem::path&);
    };
    // For a running program whose file was removed or replaced, Linux adds " (deleted)" to the
    // target of /proc/<pid>/exe. The last case has a file truly named "dravin (deleted)", so
    // cutting that ending off without looking for the file would give the wrong path.
    const Case cases[] = {
        {"running as it was", "dravin", [](const std::filesystem::path&) {}},
        {"removed while running", "dravin", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"replaced while running", "dravin",
         [](const std::filesystem::path& file) {
             write_file(file.string() + ".new", "new");
             // Renaming puts another file under the name while the process keeps the old one.
             // Writing into the file directly would fail, because Linux refuses to write to a
             // program that is being executed.
             std::filesystem::rename(file.string() + ".new", file);
         }},
        {"a name that really ends so", "dravin (deleted)", [](const std::filesystem::path&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = scratch.path() / c.file;
        // Several cases reuse the name "dravin", so an earlier copy may be there. Its process has
        // been killed and reaped by then, or the overwrite would be refused.
        std::filesystem::copy_file("/bin/sleep", file, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        pid_t pid = spawn({file.string(), "30"});
        // Until the child has exec'd, /proc names the test binary.
        auto link = std::filesystem::path("/proc") / std::to_string(pid) / "exe";
        std::error_code ignored;
        // The error_code form keeps an unreadable link from throwing while the child is starting.
        // The loop gives up after 500 pauses of 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && std::filesystem::read_symlink(link, ignored).filename() != file.filename(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.change(file);
        // The path is taken while the child is alive, since its /proc link cannot be resolved once
        // it has ended.
        auto path = running_executable_path(link);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(path) << path.error_text();
        EXPECT_EQ(*path, file);
    }
}

}  // namespace
}  // namespace dravin
