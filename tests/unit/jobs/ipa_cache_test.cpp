/*
 * Checks by table which strings count as a plain IPA file name: valid UTF-8 that ends in .ipa in
 * either case and holds no separator, drive prefix or control character.
 */
#include "jobs/ipa_cache.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

TEST(IsBareIpaName, Table)
{
    struct Case {
        const char* name;
        std::string file_name;
        bool want;
    };
    // The NUL case gives its length, 8, because a string built from the bare literal would end at
    // "App".
    const Case cases[] = {
        {"plain", "App.ipa", true},
        {"capital extension", "App.IPA", true},
        {"only the extension", ".ipa", true},
        {"Cyrillic", "Игра_1.0.ipa", true},
        {"folder part", "sub/App.ipa", false},
        {"parent folder", "../App.ipa", false},
        {"backslash", "sub\\App.ipa", false},
        {"drive prefix", "C:App.ipa", false},
        {"NUL inside", std::string("App\0.ipa", 8), false},
        {"line break", "App\n.ipa", false},
        {"other extension", "App.txt", false},
        {"no extension", "App", false},
        {"dot dot", "..", false},
        {"trailing separator", "App.ipa/", false},
        {"not UTF-8", "App\xff.ipa", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_bare_ipa_name(c.file_name), c.want);
    }
}

}  // namespace
}  // namespace dravin
