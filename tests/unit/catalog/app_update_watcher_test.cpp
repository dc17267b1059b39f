/*
 * Drives the version text check, single watcher passes and the endless watcher loop against a
 * loopback service and scripted device tools. A pass test scripts the installed apps, sets the
 * catalogue behind main.php and the records behind info.php, awaits run_watcher_pass, then reads
 * the emitted events or the app cache. The test owns the AnnouncedUpdates object and hands it from
 * pass to pass, so what was already announced is remembered there. The loop test lets
 * app_update_watcher run in the background and counts its requests to main.php.
 */
#include "catalog/app_update_watcher.h"

#include "catalog_world.h"
#include "shell/cache_index.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <condition_variable>

namespace dravin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::CatalogWorld;
using testing::ServiceReply;
using testing::ServiceRequest;

TEST(IsVersionText, Table)
{
    struct Case { const char* text; bool want; };
    // Space around the text is tolerated, but not inside it. One suffix may follow the digits,
    // after either "-" or "+", and it may not be empty: "1.2.3-beta.1" and "2.0+45" pass, while
    // "1-" and "1.2.3-rc.1+build", which has both, do not.
    const Case cases[] = {
        {"10", true}, {"1.2.3", true}, {" 1.2 ", true}, {"1.2.3-beta.1", true}, {"2.0+45", true},
        {"\xd9\xa1.\xd9\xa2", true},  // Arabic-Indic digits are digits here
        {"1.2.3-rc.1+build", false}, {"v1.2", false}, {"1..2", false}, {"1.2.", false}, {"1.2 beta", false},
        {"", false}, {"-beta", false}, {"1-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_version_text(c.text), c.want);
    }
}

// Scripts two answers of ideviceinstaller: a usage text that mentions --list-apps for -h, and the
// plist for a call with xml. Names and versions go into the plist unescaped, so they must not
// contain markup characters such as "&" or "<".
json app_list(const std::vector<std::pair<std::string, std::string>>& apps)
{
    std::string plist = "<?xml version=\"1.0\"?><plist><array>";
    for (const auto& [bundle, version] : apps)
        plist += "<dict><key>CFBundleIdentifier</key><string>" + bundle +
                 "</string><key>CFBundleShortVersionString</key><string>" + version + "</string></dict>";
    plist += "</array></plist>";
    return {{"ideviceinstaller",
             json::array({{{"when", {"-h"}}, {"steps", json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}},
                                                                     {{"out", "  -l, --list-apps\tList apps"}}})}},
                          {{"when", {"xml"}}, {"steps", json::array({{{"out", plist}}})}}})}};
}

// latest_extra is merged last and overrides the defaults, but just inside the latest version
// entry. With {"in_store", false} the record itself still says in_store true, so the "off" case
// shows that the entry's own flag keeps an app quiet.
json record(std::string bundle, std::string version, json latest_extra = json::object())
{
    // The padding of min_ios is there to be trimmed: the event carries "99". An entry for bundle
    // "other" stands before this one, so code that took the first entry instead of the one marked
    // is_latest would look up the wrong app.
    json latest = {{"is_latest", true}, {"bundle_id", bundle}, {"app_store_id", "77"}, {"min_ios", " 99 "}};
    latest.update(latest_extra);
    return {{"title", "Title " + bundle}, {"version", version}, {"in_store", true},
            {"versions", json::array({{{"bundle_id", "other"}}, latest})}};
}

class WatcherWorld : public CatalogWorld {
public:
    WatcherWorld()
    {
        tools.install("ideviceinstaller");
        // Records are looked up at request time, so a test can change one between two passes. An
        // id without a record gets a 404, which makes a missing record a failed load rather than
        // an empty one.
        service().on("info.php", [this](const ServiceRequest& request) {
            std::lock_guard lock(mutex_);
            auto found = records_.find(request.query.at("id"));
            if (found == records_.end())
                return ServiceReply{.status = 404, .body = "{}"};
            return ServiceReply{.body = found->second.dump()};
        });
    }
    void set_record(const std::string& id, json value)
    {
        std::lock_guard lock(mutex_);
        records_[id] = std::move(value);
    }
    // Returns the payloads in the order of emission and leaves out other events, so indexes and
    // counts in the tests concern announcements alone.
    std::vector<json> found_events()
    {
        std::vector<json> found;
        for (const auto& [name, payload] : events().events()) {
            if (name == "app-update-found")
                found.push_back(payload);
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::map<std::string, json> records_;
};

TEST(WatcherPass, AnnouncesNewerStoreVersionsOnce)
{
    WatcherWorld world;
    // The installed versions are one half of each comparison; the records below are the other.
    // com.absent is left out, so its store version 2.0 has nothing to be newer than.
    world.tools.script(app_list({{"com.new", "1.0"}, {"com.same", "1.0"}, {"com.beta", "1.2.3"},
                                   {"com.tail", "1.2.3"}, {"com.off", "1.0"}, {"com.ten", "10.0"}}));
    // Items with a text id carry both version and min_ios, so loading the catalogue needs no
    // record for them. The info.php requests therefore come from the pass itself.
    world.service().reply_json("main.php", R"([
        {"id":"new","version":"1","min_ios":"1"},
        {"id":"dup","version":"1","min_ios":"1"},
        {"id":"same","version":"1","min_ios":"1"},
        {"id":"beta","version":"1","min_ios":"1"},
        {"id":"tail","version":"1","min_ios":"1"},
        {"id":"off","version":"1","min_ios":"1"},
        {"id":"ten","version":"1","min_ios":"1"},
        {"id":"absent","version":"1","min_ios":"1"},
        {"id":7}
    ])");
    world.set_record("new", record("com.new", " 1.1 "));
    // Names the same bundle and version as "new", so a second catalogue entry for one app must not
    // yield a second event.
    world.set_record("dup", record("com.new", "1.1"));
    // 1.0 against 1.0.0 is no rise: a missing part counts as zero.
    world.set_record("same", record("com.same", "1.0.0"));
    world.set_record("beta", record("com.beta", "1.2.3-beta"));
    // A suffix ending in a number is treated unlike a bare one: over an installed 1.2.3,
    // "1.2.3-beta.4" is announced and "1.2.3-beta" is not.
    world.set_record("tail", record("com.tail", "1.2.3-beta.4"));
    world.set_record("off", record("com.off", "2.0", {{"in_store", false}}));
    // Parts compare as numbers. As text "2.0" would sort after "10.0" and be announced wrongly.
    world.set_record("ten", record("com.ten", "2.0"));
    world.set_record("absent", record("com.absent", "2.0"));
    // The number id 7 is asked for as "7". Without this record the request would get a 404 and the
    // whole pass would fail.
    world.set_record("7", {{"name", "Seven"}, {"version", "1"}, {"versions", json::array({{{"bundle_id", "x"}}})}});

    AnnouncedUpdates announced;
    auto pass = world.await(run_watcher_pass(world.services, announced));
    ASSERT_TRUE(pass.ok()) << pass.error_text();
    auto found = world.found_events();
    ASSERT_EQ(found.size(), 2u);
    // Compared as emitted text, because parsing into nlohmann::json sorts the members and would
    // hide a change in their order.
    EXPECT_EQ(world.events().payload_texts().at(0),
              R"({"app_id":"new","title":"Title com.new","bundle_id":"com.new","installed_version":"1.0",)"
              R"("remote_version":"1.1","in_store":true,"app_store_id":"77","min_ios":"99"})");
    EXPECT_EQ(found[1]["bundle_id"], "com.tail");
    // The cache receives the ids of the whole catalogue, sorted as text, whether or not the app is
    // installed or announced.
    auto ids = load_app_cache(world.services).known_app_ids;
    EXPECT_EQ(ids, (std::vector<std::string>{"7", "absent", "beta", "dup", "new", "off", "same", "tail", "ten"}));

    // The next pass announces nothing again, and a rise of the version is news.
    ASSERT_TRUE(world.await(run_watcher_pass(world.services, announced)).ok());
    EXPECT_EQ(world.found_events().size(), 2u);
    world.set_record("new", record("com.new", "1.2"));
    ASSERT_TRUE(world.await(run_watcher_pass(world.services, announced)).ok());
    ASSERT_EQ(world.found_events().size(), 3u);
    EXPECT_EQ(world.found_events()[2]["remote_version"], "1.2");
}

TEST(WatcherPass, FailuresEndThePass)
{
    struct Case { const char* name; std::string catalog; bool device; std::string want; };
    // In the second case a valid item follows the one with a null id, and its app is due an update
    // (1.0 installed, 2.0 in the store). The absence of events thus proves that the pass stopped
    // and did not skip the bad item. The third item is complete, so its failure comes from the
    // pass's own record request, not from filling in the catalogue.
    const Case cases[] = {
        {"catalogue not a list", R"({"apps":5})", true, "main.php не вернул список приложений"},
        {"item with id null stops the pass", R"([{"id":null},{"id":"new","version":"1","min_ios":"1"}])", true,
         "Каталог вернул приложение без id"},
        {"record that cannot be loaded", R"([{"id":"missing","version":"1","min_ios":"1"}])", true,
         "Не удалось получить данные: запрошенные данные пока недоступны."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherWorld world;
        world.tools.script(app_list({{"com.new", "1.0"}}));
        world.set_record("new", record("com.new", "2.0"));
        world.service().reply_json("main.php", c.catalog);
        AnnouncedUpdates announced;
        auto pass = world.await(run_watcher_pass(world.services, announced));
        ASSERT_FALSE(pass.ok());
        EXPECT_EQ(pass.error_text(), c.want);
        EXPECT_TRUE(world.found_events().empty());
    }
}

TEST(WatcherPass, KnownIdsWrittenOnlyWhenTheyChange)
{
    WatcherWorld world;
    world.tools.script(app_list({{"com.z", "1.0"}}));
    world.service().reply_json("main.php", R"([{"id":"b","version":"1","min_ios":"1"},{"id":"a","version":"1","min_ios":"1"}])");
    world.set_record("a", record("com.a", "1"));
    world.set_record("b", record("com.b", "1"));
    AppCache cache;
    cache.known_app_ids = {"b", "a", "a"};
    ASSERT_TRUE(save_app_cache(world.services, cache).ok());
    // The stream opened on this path below is a temporary that closes at the end of its statement,
    // so the text is on disk before the pass reads it.
    auto path = *cache_path(world.services);
    // Written in another form on purpose: an untouched file keeps it.
    std::ofstream(path) << R"({"known_app_ids":["b","a"]})";
    AnnouncedUpdates announced;
    ASSERT_TRUE(world.await(run_watcher_pass(world.services, announced)).ok());
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The catalogue has the same two ids, so order alone is no change. A rewrite would show here,
    // since the pass writes ids sorted, with "a" before "b".
    EXPECT_EQ(text, R"({"known_app_ids":["b","a"]})");
}

TEST(AppUpdateWatcher, PeriodsInjectedOneEventAndStatusOnFailure)
{
    WatcherWorld world;
    world.tools.script(app_list({{"com.new", "1.0"}}));
    world.set_record("new", record("com.new", "2.0"));
    std::mutex mutex;
    std::condition_variable passed;
    int passes = 0;
    // The handler counts requests under the mutex that the waiting test also takes. Passes 1 and 2
    // succeed, 3 fails, 4 and 5 succeed, so the wait for five covers a failure and a recovery.
    world.service().on("main.php", [&](const ServiceRequest&) {
        std::lock_guard lock(mutex);
        ++passes;
        passed.notify_all();
        // Every third pass fails, which is reported and does not stop the loop.
        if (passes % 3 == 0)
            return ServiceReply{.status = 503, .body = "{}"};
        return ServiceReply{.body = R"([{"id":"new","version":"2.0","min_ios":"1"}])"};
    });
    // The short periods put the fifth pass at about 10 + 4 * 20 = 90 ms plus the work of the
    // passes themselves.
    boost::asio::co_spawn(world.runtime().executor(),
                          app_update_watcher(world.services, world.state, {.first_pass = 10ms, .between_passes = 20ms}),
                          boost::asio::detached);
    {
        std::unique_lock lock(mutex);
        // The predicate is tested under the lock before waiting, so passes counted earlier are not
        // missed. The 20 seconds are a limit, not a pause.
        ASSERT_TRUE(passed.wait_for(lock, 20s, [&] { return passes >= 5; }));
    }
    // The fifth pass has begun, so the third has ended and reported.
    auto events = world.events().events();
    std::size_t found = 0, statuses = 0;
    for (const auto& [name, payload] : events) {
        found += name == "app-update-found";
        if (name == "background-status") {
            ++statuses;
            EXPECT_EQ(payload.dump(),
                      R"({"error":"Не удалось получить данные: сервис временно недоступен. Повторите попытку позже.","source":"smart-updater"})");
        }
    }
    EXPECT_EQ(found, 1u);
    // The loop keeps running while the events are copied, so a sixth pass may have failed as well;
    // an exact count would be unstable. The update count can be exact because repeats are not
    // announced.
    EXPECT_GE(statuses, 1u);
    // Stopped while the mutex, the condition variable and the counter still exist, because the
    // main.php handler refers to them and the loop has no end of its own.
    world.runtime().stop();
}

}  // namespace
}  // namespace dravin
