#include "platform/linux/core/linux_update_launcher.h"
#include "platform/linux/core/signed_release.h"

#include "fakes/release_signing.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace dravin {
namespace {

using testing::ReleaseKeys;

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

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
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) {
            std::string content = read_file(path);
            if (!content.empty() && content.back() == '\n')
                return content;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// A harmless release: writes its arguments and working folder to a marker.
std::string marker_program(const std::filesystem::path& marker)
{
    return "#!/bin/sh\necho \"$* @ $(pwd)\" > '" + marker.string() + ".part' && mv '" + marker.string() + ".part' '" +
           marker.string() + "'\n";
}

TEST(ReleasePublicKeys, ReadsTheBuildSetting)
{
    std::string key(64, 'a');
    EXPECT_EQ(parse_release_public_keys("").size(), 0u);
    EXPECT_EQ(parse_release_public_keys(key).size(), 1u);
    EXPECT_EQ(parse_release_public_keys(key + "," + std::string(64, 'B') + "; " + key).size(), 3u);
    EXPECT_EQ(parse_release_public_keys(std::string(63, 'a')).size(), 0u);
    EXPECT_EQ(parse_release_public_keys(std::string(63, 'a') + "g").size(), 0u);
}

TEST(SignedRelease, SignedInstallerIsStartedWithSilentInItsFolder)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    auto release = scratch.path() / "DravinSetup";
    write_file(release, keys.sign(marker_program(marker)));

    Ed25519UpdateTrust trust(parse_release_public_keys(keys.public_hex()));
    auto checked = trust.verify(release);
    ASSERT_TRUE(checked) << checked.error_text();
    LinuxUpdateLauncher launcher;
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
    changed[3] ^= 0x01;

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"one byte changed", changed},
        {"signature cut short", signed_release.substr(0, signed_release.size() - 1)},
        {"signed by another key", stranger.sign(program)},
        {"no signature", program},
        {"empty file", ""},
        {"only a trailer", keys.sign("").substr(0)},
    };
    Ed25519UpdateTrust trust(parse_release_public_keys(keys.public_hex()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.path() / "DravinSetup";
        write_file(path, c.bytes);
        auto checked = trust.verify(path);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error_text(), unsigned_release_text);
    }
    // A build with no vendor key trusts nothing, not even a well-signed file.
    write_file(scratch.path() / "DravinSetup", signed_release);
    EXPECT_FALSE(Ed25519UpdateTrust({}).verify(scratch.path() / "DravinSetup"));
    EXPECT_FALSE(trust.verify(scratch.path()));
    EXPECT_FALSE(trust.verify(scratch.path() / "missing"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SignedRelease, CheckedBytesAreStartedEvenWhenTheFileChangesAfterTheCheck)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    auto release = scratch.path() / "DravinSetup";
    write_file(release, keys.sign(marker_program(marker)));
    Ed25519UpdateTrust trust(parse_release_public_keys(keys.public_hex()));
    auto checked = trust.verify(release);
    ASSERT_TRUE(checked);
    // Swapped in after the check: must never run.
    write_file(release, "#!/bin/sh\necho swapped > '" + marker.string() + "'\n");
    ASSERT_TRUE(LinuxUpdateLauncher().start_installer(**checked, scratch.path()));
    EXPECT_EQ(wait_for_file(marker, std::chrono::seconds(10)), "--silent @ " + scratch.path().string() + "\n");
}

TEST(SignedRelease, ReplaceRoadPutsTheReleaseInPlaceAndStartsIt)
{
    ScratchFolder scratch;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = scratch.path() / "marker";
    auto current = scratch.path() / "app" / "dravin";
    std::filesystem::create_directories(current.parent_path());
    write_file(current, "#!/bin/sh\necho old > /dev/null\n");
    auto download = scratch.path() / "update.bin";
    std::string program = marker_program(marker);
    write_file(download, keys.sign(program));
    auto private_dir = scratch.path() / "private";
    std::filesystem::create_directories(private_dir);

    Ed25519UpdateTrust trust(parse_release_public_keys(keys.public_hex()));
    auto checked = trust.verify(download);
    ASSERT_TRUE(checked);
    LinuxUpdateLauncher launcher;
    auto plan = launcher.prepare_replacement(**checked, private_dir);
    ASSERT_TRUE(plan) << plan.error_text();
    EXPECT_EQ(read_file(plan->script), replace_script_text());
    ASSERT_TRUE(launcher.start_replacement(*plan, current));

    // The script waits 2 s for the program to end before it replaces it.
    EXPECT_EQ(wait_for_file(marker, std::chrono::seconds(20)), " @ " + std::filesystem::current_path().string() + "\n");
    EXPECT_EQ(read_file(current), program);
    EXPECT_FALSE(std::filesystem::exists(plan->new_executable));
    EXPECT_TRUE(std::filesystem::exists(plan->script));
}

}  // namespace
}  // namespace dravin
