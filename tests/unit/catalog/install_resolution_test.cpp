/*
 * Checks how one version of a catalogue app is chosen for installing, how the answer is built, and
 * how the session is locked for that work. The decision tests combine version entries, a device
 * iOS and a scripted ipatool whose list-versions answers say what the Apple ID holds. Entries in
 * the store are weighed against iOS first; archived ones also need a confirmed purchase. The
 * remaining tests cover the fields of the resolution and the order of checks before the session
 * lock is handed out.
 */
#include "fakes/stock_client_rules.h"
#include "tools/tool_messages.h"
#include "catalog/install_resolution.h"

#include "catalog_world.h"
#include "shell/record_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dravin {
namespace {

using nlohmann::json;
using testing::CatalogWorld;

// The bundle id is padded, so accepting these entries requires trimming it. There is no external
// version id, unlike in archived entries.
json store(std::string id, std::string version, std::string min_ios)
{
    return {{"in_store", true}, {"app_store_id", id}, {"bundle_id", " com.s "}, {"version", version},
            {"min_ios", min_ios}};
}
// The external version id is derived from the App Store id, "11" giving "ext11", which is what
// purchases() answers for a held id. Without in_store the entry does not count as a store version.
json archived(std::string id, std::string version, std::string min_ios)
{
    return {{"app_store_id", id}, {"bundle_id", "com.s"}, {"version", version}, {"min_ios", min_ios},
            {"external_version_id", "ext" + id}};
}

// The fake client holds the versions of the App Store ids in `held`.
json purchases(const std::vector<std::string>& ids, const std::vector<std::string>& held)
{
    json rules = json::array();
    for (const auto& id : ids) {
        bool has = std::find(held.begin(), held.end(), id) != held.end();
        // An id that is not held still gets a successful answer with a foreign identifier. That
        // keeps "not held" apart from "could not be checked", which a later test covers with
        // failing answers.
        json line = {{"success", true}, {"externalVersionIdentifiers", {has ? "ext" + id : "other"}}};
        rules.push_back({{"when", {"list-versions", "-i", id}}, {"steps", json::array({{{"out", line.dump()}}})}});
    }
    return {{"ipatool", rules}};
}

TEST(DecideCatalogInstall, DecisionTable)
{
    const std::string needs_ios = "Версия из App Store требует iOS 18. Выберите другую версию или обновите iOS.";
    struct Case {
        const char* name;
        VersionEntries versions;
        std::vector<std::string> held;
        std::optional<std::string> device_ios;
        bool restore_only;
        std::string want;  // "source version show message" or the failure text
    };
    // A fitting store entry wins even when listed second, and with no device iOS even 99 fits. On
    // iOS 17 a store entry needing 18 gives way to a held archived entry that fits; if none is
    // held, the store entry is still returned as a success, with the reason in its message. The
    // flag depends on there being another version to pick: id 10 beside the store's own id gives 1
    // when it names "ext10", and 0 when it names no version.
    const Case cases[] = {
        {"store fits", {archived("11", "4.0", "16"), store("10", "5.0", "16")}, {}, "17", false,
         std::string("app_store 5.0 1 ") + store_version_text},
        {"no device: every store entry fits", {store("10", "5.0", "99")}, {}, std::nullopt, false,
         std::string("app_store 5.0 0 ") + store_version_text},
        {"store too new, a held archived entry fits", {store("10", "5.0", "18"), archived("11", "4.0", "16")},
         {"11"}, "17", false, std::string("restore 4.0 1 ") + store_too_new_restore_text},
        {"store too new, nothing held", {store("10", "5.0", "18"), archived("11", "4.0", "16")}, {}, "17", false,
         "app_store 5.0 1 " + needs_ios},
        {"store too new, archived shares its id and names no version",
         {store("10", "5.0", "18"), {{"app_store_id", "10"}, {"bundle_id", "com.s"}, {"version", "4.0"}, {"min_ios", "18"}}},
         {}, "17",
         false, "app_store 5.0 0 " + needs_ios},
        {"store too new, another version of its id", {store("10", "5.0", "18"), archived("10", "4.0", "16")}, {}, "17",
         false, "app_store 5.0 1 " + needs_ios},
        {"store too new, no archived entry", {store("10", "5.0", "18")}, {}, "17", false, "app_store 5.0 0 " + needs_ios},
        {"archived only, one held", {archived("11", "4.0", "16")}, {"11"}, "17", false,
         std::string("restore 4.0 0 ") + restore_version_text},
        {"archived only, one of two held", {archived("11", "4.0", "16"), archived("12", "3.0", "16")}, {"12"}, "17",
         false, std::string("restore 3.0 1 ") + restore_version_text},
        {"first held needs a newer iOS", {archived("11", "4.0", "18"), archived("12", "3.0", "16")}, {"11", "12"},
         "17", false, std::string("restore 3.0 1 ") + restore_version_text},
        {"archived only, none held", {archived("11", "4.0", "16")}, {}, "17", false, no_held_version_text},
        {"restore only ignores a fitting store entry", {store("10", "5.0", "16")}, {}, "17", true,
         no_held_version_text},
        {"restore only finds the held entry", {store("10", "5.0", "16"), archived("11", "4.0", "16")}, {"11"}, "17",
         true, std::string("restore 4.0 0 ") + restore_version_text},
        {"store entry without bundle id", {{{"in_store", true}, {"app_store_id", "10"}, {"bundle_id", " "}}}, {}, "17",
         false, no_bundle_id_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case keeps tool scripts and state from one decision out of the
        // next.
        CatalogWorld world;
        // All three ids get an answer whichever the case uses, so a lookup does not fail for want
        // of a rule.
        world.tools.script(purchases({"10", "11", "12"}, c.held));
        CatalogVersions catalog{json{{"title", "App"}}, c.versions};
        auto got = world.await(
            decide_catalog_install(world.services, world.state, "id", catalog, c.device_ios, c.restore_only));
        std::string text = got.ok() ? got->source + " " + got->version + " " +
                                          (got->show_account_versions ? "1" : "0") + " " + got->message
                                    : got.error_text();
        EXPECT_EQ(text, c.want);
    }
}

// A version whose purchase could not be checked may be held: it is never passed over as not
// held, unless the iPhone could not run it anyway or a version before it is held.
TEST(DecideCatalogInstall, AnUncheckedVersionIsToldNotPassedOver)
{
    const std::string unchecked = "Не удалось проверить покупки Apple ID. ipatool завершился с ошибкой (код 1). "
                                  "Проверьте Apple ID, подключение iPhone и повторите попытку.";
    struct Case {
        const char* name;
        VersionEntries versions;
        std::vector<std::string> held;
        std::vector<std::string> failing;  // App Store ids whose version list cannot be had
        std::string want;
    };
    // Entries are tried in order. With 4.0 unchecked and 3.0 held the answer is the error, since
    // quietly restoring 3.0 could pass over a newer purchase. With 4.0 held, the failing check of
    // 3.0 does not matter. An entry needing iOS 18 is out on iOS 17 anyway, so its failed check is
    // no obstacle. In the last case the error replaces the "requires iOS 18" answer.
    const Case cases[] = {
        {"archived only", {archived("11", "4.0", "16")}, {}, {"11"}, unchecked},
        {"an older version held", {archived("11", "4.0", "16"), archived("12", "3.0", "16")}, {"12"}, {"11"}, unchecked},
        {"a newer version held", {archived("11", "4.0", "16"), archived("12", "3.0", "16")}, {"11"}, {"12"},
         std::string("restore 4.0 ") + restore_version_text},
        {"one the iPhone cannot run", {archived("11", "4.0", "18"), archived("12", "3.0", "16")}, {"12"}, {"11"},
         std::string("restore 3.0 ") + restore_version_text},
        {"the store's version too new", {store("10", "5.0", "18"), archived("11", "4.0", "16")}, {}, {"11"}, unchecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogWorld world;
        json script = purchases({"10", "11", "12"}, c.held);
        // Put in front, because the script already has a successful answer for the same id and the
        // failing one has to be met first.
        for (const auto& id : c.failing)
            script["ipatool"].insert(script["ipatool"].begin(),
                                     testing::failing_rule({"list-versions", "-i", id},
                                                           "received error: An unknown error has occurred"));
        world.tools.script(script);
        CatalogVersions catalog{json{{"title", "App"}}, c.versions};
        auto got = world.await(decide_catalog_install(world.services, world.state, "id", catalog, "17", false));
        EXPECT_EQ(got.ok() ? got->source + " " + got->version + " " + got->message : got.error_text(), c.want);
    }
}

// A client without list-versions has not said the Apple ID holds nothing: it is named as too old.
TEST(DecideCatalogInstall, AClientTooOldForTheVersionListIsNamed)
{
    CatalogWorld world;
    // The script says that version 11 is held, so a refusal can stem from the client's version and
    // not from the purchases.
    json script = purchases({"11"}, {"11"});
    script["ipatool_version"] = "2.1.5";
    world.tools.script(script);
    CatalogVersions catalog{json{{"title", "App"}}, {archived("11", "4.0", "16")}};
    auto got = world.await(decide_catalog_install(world.services, world.state, "id", catalog, "17", true));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), old_client_text);
}

TEST(BuildCatalogResolution, FieldsInOrder)
{
    // A title that is null leads to the record's title, past the label "L"; the label serves when
    // title is missing, as in the second entry. The description, bundle id and external version id
    // are trimmed, but version and min_ios keep their spaces. An empty app_store_id stays empty,
    // "yes" counts as in the store, and the missing icon comes from the record.
    json record = {{"title", "Record"}, {"icon_url", "rec.png"}};
    json entry = {{"title", nullptr}, {"label", "L"}, {"description", "  about  "}, {"version", " 1.0 "},
                  {"bundle_id", " com.x "}, {"app_store_id", ""}, {"min_ios", " 16 "}, {"in_store", "yes"},
                  {"externalVersionId", " 880 "}};
    auto built = build_catalog_resolution("42", record, entry, "app_store", "M");
    ASSERT_TRUE(built.ok()) << built.error_text();
    // Compared as text so that the order of the members is checked too.
    EXPECT_EQ(to_json_text(*built),
              R"({"app_id":"42","app_title":"Record","title":"Record","description":"about","version":" 1.0 ",)"
              R"("bundle_id":"com.x","app_store_id":"","min_ios":" 16 ","icon_url":"rec.png","in_store":true,)"
              R"("source":"app_store","message":"M","show_account_versions":false,"external_version_id":"880"})");

    // Values of the wrong type are not converted: app_store_id 5 and external_version_id 7 become
    // null. A missing description is left out of the text altogether, whereas a missing min_ios is
    // written as null and a missing version as an empty text.
    json bare = {{"bundle_id", "b"}, {"label", "L"}, {"icon_url", nullptr}, {"app_store_id", 5}, {"external_version_id", 7}};
    // The record's title is a number, so app_title falls back to the default while title still
    // takes the entry's label.
    auto second = build_catalog_resolution("1", json{{"title", 3}}, bare, "restore", "M");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(to_json_text(*second),
              R"({"app_id":"1","app_title":"Приложение","title":"L","version":"","bundle_id":"b","app_store_id":null,)"
              R"("min_ios":null,"icon_url":null,"in_store":false,"source":"restore","message":"M",)"
              R"("show_account_versions":false,"external_version_id":null})");
}

TEST(LockAppSession, ChecksFirstThenHoldsTheLockAsLongAsItLives)
{
    CatalogWorld world;
    auto& lock = *world.state.session_lock;
    // The id is valid here, so the failure is due to the missing sign-in alone.
    auto signed_out = world.await(lock_app_session(world.services, world.state, "7"));
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error_text(), sign_in_first_text);

    // Signing in takes three matching parts: the active address in the cache, the client's account
    // file, and a client that answers with the same address. The folder is created first because
    // an ofstream does not create directories.
    std::ofstream(world.environment.data / "cache.json") << R"({"active_account_email":"anna@x.com"})";
    std::filesystem::create_directories(*world.environment.home / ".ipatool");
    std::ofstream(*world.environment.home / ".ipatool" / "account") << "token-of-anna";
    world.tools.script({{"ipatool", json::array({testing::auth_info_answer_rule("anna@x.com")})}});
    // A plain space and a no-break space: the id counts as blank only if both are trimmed. The
    // sign-in now holds, so this error shows that the id is checked as well.
    auto blank = world.await(lock_app_session(world.services, world.state, " \u00a0"));
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error_text(), no_catalog_app_text);
    // A failed check must leave the lock free, or the next call would wait for a holder that no
    // longer exists.
    EXPECT_FALSE(lock.is_locked());

    {
        // The result owns the lock, so the inner block sets how long it is held. Callers have to
        // keep the result alive for as long as their work needs the session; dropping it early
        // lets other work in.
        auto locked = world.await(lock_app_session(world.services, world.state, " 7 "));
        ASSERT_TRUE(locked.ok()) << locked.error_text();
        EXPECT_EQ(locked->app_id, "7");
        EXPECT_TRUE(lock.is_locked()) << "the work after the checks runs under the lock";
    }
    // Leaving the block destroyed the result, and that alone released the lock; no explicit unlock
    // is called.
    EXPECT_FALSE(lock.is_locked());
}

}  // namespace
}  // namespace dravin
