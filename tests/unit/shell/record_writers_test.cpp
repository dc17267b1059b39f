/*
 * Pins the exact JSON text that the record writers produce, byte for byte, so a change in key
 * names, key order, number format or null handling fails a case. Most records go through
 * to_json_text, the update and background payloads have functions of their own, and the settings
 * are written into a JsonWriter passed in by the caller. The records are filled by position, so
 * reordering a struct's fields affects the inputs here as well as the output.
 */
#include "shell/record_writers.h"

#include "shell/app_settings.h"
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <limits>

namespace dravin {
namespace {

TEST(RecordWriters, GoldenTexts)
{
    // The written text is computed while the table is being built, and the loop at the end only
    // compares.
    struct Case {
        const char* name;
        std::string written;
        const char* want;
    };
    // The message holds a real line break and letters outside ASCII. The wanted text, a raw
    // string, shows the break as a backslash and an n, with the letters left as UTF-8. The job's
    // last field, its params, has no key in the output.
    InstallJob job{"j1", "Игра", "com.x", "download", 42.5, "Загрузка IPA… 43%\nдальше", JobStatus::Running,
                   std::nullopt, 1700000000, "install", true, JobParams{OpenExportsFolder{}}};
    // A whole number in a floating-point field keeps its fraction: 100 is written as 100.0, and
    // the progress case turns 0 into 0.0. Integer fields such as created_at get no fraction.
    InstallJob done = job;
    done.percent = 100;
    done.status = JobStatus::Done;
    // JSON has no form for NaN, so the percent becomes null and the rest of the record stays
    // valid. The infinite value in the ota progress case is treated the same way.
    InstallJob nan_job = job;
    nan_job.percent = std::numeric_limits<double>::quiet_NaN();
    nan_job.status = JobStatus::Failed;
    nan_job.error = "Ошибка";

    // An absent optional is written in one of two ways, depending on the record and the field. The
    // history's account_email and device_udid, the resolution's description and the cached file's
    // device_compatible drop their key, while other fields write null. The same name can differ
    // between records: device_compatible is left out for a cached file but is null in a restore
    // probe. The battery value 255 checks that an eight-bit number is written as digits and not as
    // a character. The ota payload sorts its keys, so build comes first there, while the plain
    // update check starts with has_update.
    const Case cases[] = {
        {"version info", to_json_text(app_version_info()), R"({"version":"1.0.1","build":"1","beta":true})"},
        {"job at 42.5", to_json_text(job),
         R"({"id":"j1","title":"Игра","subtitle":"com.x","phase":"download","percent":42.5,"message":"Загрузка IPA… 43%\nдальше","status":"running","error":null,"created_at":1700000000,"kind":"install","retryable":true})"},
        {"job at 100", to_json_text(done),
         R"({"id":"j1","title":"Игра","subtitle":"com.x","phase":"download","percent":100.0,"message":"Загрузка IPA… 43%\nдальше","status":"done","error":null,"created_at":1700000000,"kind":"install","retryable":true})"},
        {"job with NaN percent", to_json_text(nan_job),
         R"({"id":"j1","title":"Игра","subtitle":"com.x","phase":"download","percent":null,"message":"Загрузка IPA… 43%\nдальше","status":"failed","error":"Ошибка","created_at":1700000000,"kind":"install","retryable":true})"},
        {"empty job list", to_json_text(std::vector<InstallJob>{}), "[]"},
        {"progress", to_json_text(InstallProgress{"j1", "queue", 0, "Добавлено в очередь", JobStatus::Queued, std::nullopt}),
         R"({"job_id":"j1","phase":"queue","percent":0.0,"message":"Добавлено в очередь","status":"queued","error":null})"},
        {"history without account and device",
         to_json_text(ActionHistoryEntry{"h", std::nullopt, std::nullopt, "T", "S", "done", "install", 5}),
         R"({"id":"h","title":"T","subtitle":"S","status":"done","kind":"install","finished_at":5})"},
        {"history with device only",
         to_json_text(ActionHistoryEntry{"h", std::nullopt, "u1", "T", "S", "failed", "export", 5}),
         R"({"id":"h","device_udid":"u1","title":"T","subtitle":"S","status":"failed","kind":"export","finished_at":5})"},
        {"history with both",
         to_json_text(ActionHistoryEntry{"h", "a@b", "u1", "T", "S", "cancelled", "install", 5}),
         R"({"id":"h","account_email":"a@b","device_udid":"u1","title":"T","subtitle":"S","status":"cancelled","kind":"install","finished_at":5})"},
        {"cached ipa unknown compatibility",
         to_json_text(CachedIpa{"a.ipa", "/d/a.ipa", "com.a", std::nullopt, "1.0", 10, 20, std::nullopt}),
         R"({"filename":"a.ipa","path":"/d/a.ipa","bundle_id":"com.a","name":null,"version":"1.0","size":10,"modified_at":20})"},
        {"cached ipa compatible",
         to_json_text(CachedIpa{"a.ipa", "/d/a.ipa", std::nullopt, std::nullopt, std::nullopt, 0, 0, false}),
         R"({"filename":"a.ipa","path":"/d/a.ipa","bundle_id":null,"name":null,"version":null,"size":0,"modified_at":0,"device_compatible":false})"},
        {"device without battery", to_json_text(DeviceInfo{"u", "iPhone14,2", std::nullopt, "Мой", std::nullopt}),
         R"({"udid":"u","product_type":"iPhone14,2","product_version":null,"device_name":"Мой","battery_current_capacity":null})"},
        {"device with battery", to_json_text(DeviceInfo{"u", std::nullopt, "17.2", std::nullopt, std::uint8_t{255}}),
         R"({"udid":"u","product_type":null,"product_version":"17.2","device_name":null,"battery_current_capacity":255})"},
        {"installed app", to_json_text(InstalledApp{"com.a", "A", std::nullopt}), R"({"bundle_id":"com.a","name":"A","version":null})"},
        {"auth status without account", to_json_text(AuthStatus{false, std::nullopt, {}}),
         R"({"authenticated":false,"email":null,"accounts":[]})"},
        {"auth status needs 2fa",
         to_json_text(AuthStatus{true, "a@b", {AccountStatus{"a@b", true, true, SessionState::Needs2fa, 7}}}),
         R"({"authenticated":true,"email":"a@b","accounts":[{"email":"a@b","active":true,"session_saved":true,"session_state":"needs_2fa","added_at":7}]})"},
        {"resolution without description",
         to_json_text(CatalogInstallResolution{"1", "App", "T", std::nullopt, "2.0", "com.a", std::nullopt, "15", std::nullopt,
                                               true, "app_store", "m", false}),
         R"({"app_id":"1","app_title":"App","title":"T","version":"2.0","bundle_id":"com.a","app_store_id":null,"min_ios":"15","icon_url":null,"in_store":true,"source":"app_store","message":"m","show_account_versions":false,"external_version_id":null})"},
        {"resolution with description",
         to_json_text(CatalogInstallResolution{"1", "App", "T", "D", "2.0", "com.a", "9", std::nullopt, "https://i/x.png",
                                               false, "restore", "m", true, "880"}),
         R"({"app_id":"1","app_title":"App","title":"T","description":"D","version":"2.0","bundle_id":"com.a","app_store_id":"9","min_ios":null,"icon_url":"https://i/x.png","in_store":false,"source":"restore","message":"m","show_account_versions":true,"external_version_id":"880"})"},
        {"restore probe with unknown compatibility",
         to_json_text(AccountRestoreProbe{std::nullopt, {RestoreProbeItem{"1", "A", "T", std::nullopt, "1", "b", std::nullopt,
                                                                           std::nullopt, std::nullopt, false, std::nullopt}}}),
         R"({"device_ios":null,"items":[{"app_id":"1","app_title":"A","title":"T","version":"1","bundle_id":"b","app_store_id":null,"min_ios":null,"icon_url":null,"in_store":false,"device_compatible":null,"external_version_id":null}]})"},
        {"update check", to_json_text(UpdateCheckResult{true, "1.0.2", "2", "https://u", std::nullopt, false}),
         R"({"has_update":true,"version":"1.0.2","build":"2","download_url":"https://u","notes":null,"mandatory":false})"},
        {"app update found",
         to_json_text(AppUpdateFound{"1", "A", "com.a", "1.0", "1.1", true, "9", std::nullopt}),
         R"({"app_id":"1","title":"A","bundle_id":"com.a","installed_version":"1.0","remote_version":"1.1","in_store":true,"app_store_id":"9","min_ios":null})"},
        {"ota available in byte order",
         ota_available_payload(UpdateCheckResult{true, "1.0.2", std::nullopt, "https://u", "n", true}),
         R"({"auto_install":true,"update":{"build":null,"download_url":"https://u","has_update":true,"mandatory":true,"notes":"n","version":"1.0.2"}})"},
        {"ota progress", ota_progress_payload(12.5), R"({"percent":12.5})"},
        {"ota progress not finite", ota_progress_payload(std::numeric_limits<double>::infinity()), R"({"percent":null})"},
        {"background status", background_status_payload("сбой"), R"({"error":"сбой","source":"smart-updater"})"},
    };
    // Uses EXPECT and not ASSERT, so one run lists every record whose text has changed; the trace
    // gives the name of the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.want);
    }
}

// The whole text is compared, so the order of the keys counts and not just their values. A new
// setting has to be added to the wanted text at its place in that order.
TEST(RecordWriters, SettingsInDeclarationOrder)
{
    // Only the two folders and the theme are set. The other values in the wanted text are the
    // defaults of AppSettings, so changing a default, such as auto_update being true, fails this
    // test too.
    AppSettings settings;
    settings.downloads_dir = "/d";
    settings.exports_dir = "/e";
    settings.theme = "dark";
    JsonWriter writer;
    write_app_settings(writer, settings);
    // Both optional settings, the passphrase and the selected device, are absent here and appear
    // as null; their keys are not dropped.
    EXPECT_EQ(writer.text(),
              R"({"downloads_dir":"/d","exports_dir":"/e","theme":"dark","auto_update":true,"lite_design":false,"detailed_errors":false,"lite_static_loaders":true,"lite_reduce_motion":true,"lite_simple_scrolling":true,"lite_disable_blur":true,"lite_disable_shadows":true,"lite_flat_backgrounds":true,"ipatool_keychain_mode":"random","ipatool_keychain_passphrase":null,"selected_device_udid":null})");
}

}  // namespace
}  // namespace dravin
