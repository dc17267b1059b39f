// An app the App Store holds in several versions, exported through dravin-headless against the
// scripted stock client: each job gets the version it asked for by its external version id,
// the cache serves only the version asked, and a version the store does not hold fails.

#include "integration/account_harness.h"
#include "tools/ipa_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::login_success_rule;
using testing::request;

constexpr const char* bundle_id = "com.example.multi";
constexpr const char* app_store_id = "777";

const std::vector<testing::StoreVersion> store_versions = {{"5000", "5.0"}, {"4200", "4.2"}, {"3900", "3.9"}};

// What the page sends for one version entry: the latest without an id, an archived one with it.
json export_input(const std::string& version, std::optional<std::string> external_version_id)
{
    json input = {{"title", "Много версий"},     {"bundle_id", bundle_id}, {"app_store_id", app_store_id},
                  {"in_store", !external_version_id}, {"min_ios", "15.0"},    {"version", version}};
    input["external_version_id"] = external_version_id ? json(*external_version_id) : json(nullptr);
    return input;
}

json job_script()
{
    return client_script({testing::purchase_rule(), testing::versions_download_rule(bundle_id, app_store_id, store_versions)});
}

class ArchivedVersionJobs : public ::testing::Test {
protected:
    ArchivedVersionJobs() { world.write_settings(false); }

    void sign_in()
    {
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        auto runs = world.run({{{login}, client_script({login_success_rule({"auth", "login"})})}});
        ASSERT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
    }
    // One start per export, in this order; answers the last progress event of each job.
    std::vector<json> run_exports(const std::vector<json>& inputs)
    {
        std::vector<testing::HeadlessBatch> batches;
        for (const auto& input : inputs)
            batches.push_back({{request(2, "enqueue_catalog_export", {{"input", input}})}, job_script()});
        auto runs = world.run(batches);
        std::vector<json> ends;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const json& answer = runs.at(i)[2];
            EXPECT_EQ(answer["ok"], true) << answer.dump();
            ends.push_back(last_progress(answer.value("value", ""), i + 1));
        }
        return ends;
    }
    // The last progress event of the job in what start `start` printed.
    json last_progress(const std::string& job, std::size_t start = 1) const
    {
        json last;
        for (const auto& line : world.printed_lines(start)) {
            auto value = json::parse(line);
            if (value.value("event", "") == "install-progress" && value["payload"]["job_id"] == job)
                last = value["payload"];
        }
        return last;
    }
    fs::path exports() const { return world.harness().home_dir() / "Downloads" / "Dravin"; }
    fs::path downloads() const { return world.harness().data_dir() / "downloads"; }
    std::vector<std::vector<std::string>> downloads_run() const { return world.client_calls({"download"}); }
    static std::vector<std::string> names_in(const fs::path& folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::optional<std::string> value_after(const std::vector<std::string>& args, const std::string& flag)
    {
        auto found = std::find(args.begin(), args.end(), flag);
        if (found == args.end() || found + 1 == args.end())
            return std::nullopt;
        return *(found + 1);
    }

    AccountHarness world;
};

TEST_F(ArchivedVersionJobs, EachExportHoldsTheVersionPicked)
{
    sign_in();
    // 4.2 a second time comes from the cache; the latest is not taken for either archived one.
    auto ends = run_exports({export_input("3.9", "3900"), export_input("4.2", "4200"), export_input("5.0", std::nullopt),
                             export_input("4.2", " 4200 ")});
    ASSERT_EQ(ends.size(), 4u);
    const char* held[] = {"3.9", "4.2", "5.0", "4.2"};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(held[i]);
        EXPECT_EQ(ends[i]["status"], "done") << ends[i].dump();
        fs::path file = exports() / ("Много версий_" + std::string(held[i]) + ".ipa");
        EXPECT_EQ(read_ipa_metadata(file).version, held[i]) << file;
    }
    // The fourth export of 4.2 took its file's name with the time: the first is kept.
    EXPECT_EQ(names_in(exports()).size(), 4u);

    auto runs = downloads_run();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(value_after(runs[0], "--external-version-id"), "3900");
    EXPECT_EQ(value_after(runs[1], "--external-version-id"), "4200");
    EXPECT_EQ(value_after(runs[2], "--external-version-id"), std::nullopt);
    EXPECT_EQ(value_after(runs[0], "-i"), app_store_id);
    EXPECT_EQ(names_in(downloads()), (std::vector<std::string>{"777_3.9.ipa", "777_4.2.ipa", "777_5.0.ipa"}));
}

TEST_F(ArchivedVersionJobs, AVersionTheStoreDoesNotHoldFailsAndLeavesNoFile)
{
    for (bool detailed : {false, true}) {
        SCOPED_TRACE(detailed ? "detailed errors" : "plain errors");
        AccountHarness fresh;
        fresh.write_settings(detailed);
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        auto runs = fresh.run({{{login}, client_script({login_success_rule({"auth", "login"})})},
                               {{request(2, "enqueue_catalog_export", {{"input", export_input("3.8", "3800")}})},
                                job_script()}});
        std::string job = runs.at(1)[2].value("value", "");
        json end;
        for (const auto& line : fresh.printed_lines(1)) {
            auto value = json::parse(line);
            if (value.value("event", "") == "install-progress" && value["payload"]["job_id"] == job)
                end = value["payload"];
        }
        EXPECT_EQ(end["status"], "failed") << end.dump();
        std::string error = end.value("error", "");
        if (detailed)
            EXPECT_NE(error.find("received error: An unknown error has occurred"), std::string::npos) << error;
        else
            EXPECT_EQ(error, "Не удалось скачать «Много версий» из покупок Apple ID. Повторите попытку позже.");
        EXPECT_EQ(names_in(fresh.harness().home_dir() / "Downloads" / "Dravin"), std::vector<std::string>{});
        EXPECT_EQ(names_in(fresh.harness().data_dir() / "downloads"), std::vector<std::string>{});
        ASSERT_EQ(fresh.client_calls({"download"}).size(), 1u);
        EXPECT_EQ(value_after(fresh.client_calls({"download"})[0], "--external-version-id"), "3800");
    }
}

// A job queued before records named a version: the latest is downloaded, as it was asked,
// and the export is named after the version the store delivered, not the catalogue's older one.
TEST_F(ArchivedVersionJobs, AnOlderPendingExportWithoutTheMemberResumes)
{
    sign_in();
    const fs::path cache_file = world.harness().data_dir() / "cache.json";
    json cache = json::parse(AccountHarness::read(cache_file));
    cache["pending_jobs"] = json::array({{{"id", "0f5c2a7e-1b1d-4b8e-9a51-5d2f3c4b6a70"},
                                          {"kind", "export"},
                                          {"title", "Много версий"},
                                          {"subtitle", "Экспорт IPA"},
                                          {"catalog_input",
                                           {{"title", "Много версий"},
                                            {"bundle_id", bundle_id},
                                            {"app_store_id", app_store_id},
                                            {"in_store", true},
                                            {"min_ios", nullptr},
                                            {"version", "4.9"}}},
                                          {"local_path", nullptr},
                                          {"created_at", 1700000000}}});
    AccountHarness::write(cache_file, cache.dump(2));

    world.run({{{request(2, "list_install_jobs")}, job_script()}});
    json end = last_progress("0f5c2a7e-1b1d-4b8e-9a51-5d2f3c4b6a70");
    EXPECT_EQ(end["status"], "done") << end.dump();
    EXPECT_EQ(read_ipa_metadata(exports() / "Много версий_5.0.ipa").version, "5.0");
    ASSERT_EQ(downloads_run().size(), 1u);
    EXPECT_EQ(value_after(downloads_run()[0], "--external-version-id"), std::nullopt);
    json stored = json::parse(AccountHarness::read(cache_file));
    EXPECT_TRUE(stored["pending_jobs"].empty()) << stored.dump();
}

}  // namespace
}  // namespace dravin
