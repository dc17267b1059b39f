/*
 * Checks that is_installer_file judges by the file name alone: the last extension is cut and the
 * rest must contain "setup" in any letter case.
 */
#include "catalog/self_update_install.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

TEST(InstallerFile, StemDecidesTheRoad)
{
    struct Case {
        const char* name;
        const char* path;
        bool installer;
    };
    // "dravin.setup.bin" loses only ".bin" and still matches, while "x.setup" is cut down to "x"
    // and does not.
    const Case cases[] = {
        {"saved download", "/home/u/.local/share/app.brevano.dravin/update/DravinSetup", true},
        {"letters in any case", "MyAppSETUP-2.exe", true},
        {"plain executable", "update.exe", false},
        {"only the extension says setup", "x.setup", false},
        {"a lone leading dot is part of the stem", ".setup", true},
        {"folder names do not count", "/tmp/setup/dravin", false},
        {"last extension only is cut", "dravin.setup.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_installer_file(c.path), c.installer);
    }
}

}  // namespace
}  // namespace dravin
