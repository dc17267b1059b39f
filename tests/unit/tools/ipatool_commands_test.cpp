/*
 * Pins the exact argument lists built for ipatool, including their order, without running the
 * tool. Most expectations are a shared prefix plus the arguments of one command; downloads are
 * spelled out in full because their prefix differs. The cases also fix which inputs are trimmed,
 * which ids are accepted and what happens when neither id is usable.
 */
#include "tools/ipatool_commands.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using Args = std::vector<std::string>;
const Args base = {"--non-interactive", "--keychain-passphrase", "key"};

// Appends to a copy, so the shared prefix stays unchanged between tests.
Args with_base(Args tail)
{
    Args args = base;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

TEST(IpatoolCommands, SessionCommands)
{
    EXPECT_EQ(ipatool_base_args("key"), base);
    EXPECT_EQ(ipatool_auth_info_args("key"), with_base({"auth", "info", "--format", "json"}));
    EXPECT_EQ(ipatool_revoke_args("key"), with_base({"auth", "revoke"}));
    // The password keeps its surrounding spaces, since they may belong to it, while the login code
    // below is trimmed.
    EXPECT_EQ(ipatool_login_args("key", "a@b.c", " pw ", std::nullopt),
              with_base({"auth", "login", "-e", "a@b.c", "-p", " pw "}));
    EXPECT_EQ(ipatool_login_args("key", "a@b.c", "pw", std::string(" 123456\n")),
              with_base({"auth", "login", "-e", "a@b.c", "-p", "pw", "--auth-code", "123456"}));
    EXPECT_EQ(ipatool_login_args("key", "a@b.c", "pw", std::string("  ")),
              with_base({"auth", "login", "-e", "a@b.c", "-p", "pw"}))
        << "a code of white space counts as none";
}

TEST(IpatoolCommands, PurchaseAttempts)
{
    struct Case {
        const char* name;
        std::string bundle;
        std::optional<std::string> store_id;
        std::vector<std::string> labels;
    };
    // The bundle id is tried before the store id, and an id that is not all digits adds no
    // attempt. The double space in "-b  com.x " is the label's separator followed by the leading
    // space of the value.
    const Case cases[] = {
        {"both", "com.x", "123", {"-b com.x", "-i 123"}},
        {"bundle id kept as given", " com.x ", std::nullopt, {"-b  com.x "}},
        {"blank bundle id", "  ", "123", {"-i 123"}},
        {"id with a space is not numeric", "com.x", " 123", {"-b com.x"}},
        {"id with letters", "com.x", "12a", {"-b com.x"}},
        {"neither", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto attempts = ipatool_purchase_attempts("key", c.bundle, c.store_id);
        std::vector<std::string> labels;
        for (const auto& attempt : attempts) {
            labels.push_back(attempt.label());
            // The value is passed as one argument, so spaces inside it do not split it.
            EXPECT_EQ(attempt.args, with_base({"purchase", attempt.flag, attempt.value}));
        }
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(IpatoolCommands, VersionListAndDownload)
{
    // A numeric store id wins over the bundle id. Without one the bundle id is used trimmed,
    // unlike in the download arguments, which keep " com.x" as given.
    EXPECT_EQ(ipatool_list_versions_args("key", " com.x ", std::string("55")),
              with_base({"list-versions", "--format", "json", "-i", "55"}));
    EXPECT_EQ(ipatool_list_versions_args("key", " com.x ", std::nullopt),
              with_base({"list-versions", "--format", "json", "-b", "com.x"}));
    // With a blank bundle id and a non-numeric store id there is nothing to ask for, so no
    // argument list is returned.
    EXPECT_EQ(ipatool_list_versions_args("key", " ", std::string("x1")), std::nullopt);

    // Downloads leave out --non-interactive, so with_base cannot be used here. --purchase comes
    // last, after the version id when there is one.
    EXPECT_EQ(ipatool_download_args("key", "/d", "com.x", std::string("55"), true),
              Args({"--keychain-passphrase", "key", "download", "-o", "/d", "-i", "55", "--purchase"}));
    EXPECT_EQ(ipatool_download_args("key", "/d", " com.x", std::nullopt, false),
              Args({"--keychain-passphrase", "key", "download", "-o", "/d", "-b", " com.x"}));
    EXPECT_EQ(ipatool_download_args("key", "/d", "com.x", std::string("55"), true, std::string("880")),
              Args({"--keychain-passphrase", "key", "download", "-o", "/d", "-i", "55", "--external-version-id", "880",
                    "--purchase"}));
    EXPECT_EQ(ipatool_download_args("key", "/d", "com.x", std::nullopt, false, std::string("880")),
              Args({"--keychain-passphrase", "key", "download", "-o", "/d", "-b", "com.x", "--external-version-id",
                    "880"}));
}

}  // namespace
}  // namespace dravin
