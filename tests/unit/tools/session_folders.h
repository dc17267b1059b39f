#pragma once
// Where the session tests look: the App Store client's folder and the accounts' copies under
// a fake environment, and the whole-file writes and reads they make there.

#include "common/atomic_file.h"
#include "fakes/fake_environment.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace dravin::testing {

inline std::filesystem::path client_folder(const FakeEnvironment& environment)
{
    return *environment.home / ".ipatool";
}
inline std::filesystem::path account_copy(const FakeEnvironment& environment, const std::string& key)
{
    return environment.data / "accounts" / key;
}
inline void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
inline std::string read_file(const std::filesystem::path& path)
{
    auto text = read_whole_file(path);
    return text ? *text : "<missing>";
}

}  // namespace dravin::testing
