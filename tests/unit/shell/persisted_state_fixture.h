/*
 * Connects a Services value to fakes owned by the same fixture, so a test changes a fake or writes
 * a file and then passes services to the code under test. The settings and cache paths both lie in
 * the fake environment's data folder.
 */
#pragma once
// A scratch application data folder and profile with fake platform services, for the tests
// of the settings file, the keychain passphrase and the cache index.

#include "common/atomic_file.h"
#include "fakes/fake_data_protection.h"
#include "fakes/fake_environment.h"
#include "fakes/fixed_clock.h"
#include "fakes/memory_credential_store.h"
#include "fakes/scratch_folder.h"
#include "shell/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace dravin {

class PersistedStateTest : public ::testing::Test {
protected:
    PersistedStateTest()
    {
        services.clock = &clock;
        services.environment = &environment;
        services.credentials = &credentials;
        services.data_protection = &protection;
        services.legacy_passphrase = "";
    }

    std::filesystem::path data_dir() const { return environment.data; }
    std::filesystem::path settings_file() const { return environment.data / "settings.json"; }
    std::filesystem::path cache_file() const { return environment.data / "cache.json"; }

    // Creates the folder first, as a test may write before anything else has made it. Binary mode
    // keeps the bytes exactly as given.
    static void write_text(const std::filesystem::path& path, std::string_view text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Any read failure gives "<missing>", so a comparison fails with readable text.
    static std::string read_text(const std::filesystem::path& path)
    {
        auto text = read_whole_file(path);
        return text ? *text : std::string("<missing>");
    }

    // Members are built in this order: environment needs the scratch folder's path.
    ScratchFolder scratch;
    FakeEnvironment environment{scratch.path()};
    MemoryCredentialStore credentials;
    FakeDataProtection protection;
    FixedClock clock;
    Services services;
};

}  // namespace dravin
