// dravin-headless SIGKILLed, with every process it started, at random points of sign-ins,
// switches, removals and sign-outs of four Apple IDs (two of them with one folder key),
// against an App Store client that writes its files slowly. After every restart:
// - no copy holds another Apple ID's session;
// - the client's folder holds the active Apple ID's session, or none;
// - the stored accounts are exactly those whose sign-in was answered (and not removed since),
//   the command cut off by the kill counting either way.
// The whole run sits in one throwaway keyring session, as a desktop user's would.

#include "fakes/keyring_session.h"
#include "fakes/scratch_folder.h"
#include "integration/account_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::LiveHeadless;
using testing::request;

constexpr int rounds = 60;
constexpr auto time_budget = std::chrono::seconds(150);
const std::vector<std::string> apple_ids = {"anna@x.com", "a.b@x.com", "a-b@x.com", "zed@x.com"};

struct Model {
    std::set<std::string> stored;
    std::optional<std::string> active;
};

// One command of a round and what it does to the model when it succeeds.
struct Step {
    std::string line;
    std::function<void(Model&)> apply;
};

json read_json(const fs::path& path)
{
    std::ifstream file(path);
    if (!file)
        return json::object();
    return json::parse(file, nullptr, false);
}

Step random_step(std::mt19937& random, const Model& model, int id)
{
    std::vector<std::string> stored(model.stored.begin(), model.stored.end());
    int kind = static_cast<int>(random() % 10);
    if (stored.empty() || kind < 4) {
        std::string email = apple_ids[random() % apple_ids.size()];
        return {request(id, "login_apple", {{"input", {{"email", email}, {"password", "pw"}}}}),
                [email](Model& m) {
                    m.stored.insert(email);
                    m.active = email;
                }};
    }
    std::string email = stored[random() % stored.size()];
    if (kind < 7)
        return {request(id, "switch_apple_account", {{"input", {{"email", email}}}}),
                [email](Model& m) { m.active = email; }};
    auto remove = [](Model& m, const std::string& gone) {
        m.stored.erase(gone);
        if (m.active == gone)
            m.active = m.stored.empty() ? std::nullopt : std::optional(*m.stored.begin());
    };
    if (kind < 9)
        return {request(id, "remove_apple_account", {{"input", {{"email", email}}}}),
                [email, remove](Model& m) { remove(m, email); }};
    return {request(id, "logout_apple"), [remove](Model& m) {
                if (m.active)
                    remove(m, *m.active);
            }};
}

class Checker {
public:
    explicit Checker(AccountHarness& world) : world_(world) {}

    // The three properties; answers the stored accounts and the active one as the index has them.
    Model check(const std::string& when)
    {
        SCOPED_TRACE(when);
        const fs::path data = world_.harness().data_dir();
        json cache = read_json(data / "cache.json");
        EXPECT_FALSE(cache.is_discarded()) << "cache.json does not parse";
        Model found;
        for (const auto& account : cache.value("apple_accounts", json::array()))
            found.stored.insert(account["email"].get<std::string>());
        if (cache.contains("active_account_email") && cache["active_account_email"].is_string())
            found.active = cache["active_account_email"].get<std::string>();

        const std::string passphrase = world_.passphrase();
        std::error_code error;
        for (fs::directory_iterator it(data / "accounts", error), end; !error && it != end; it.increment(error)) {
            if (!it->is_directory() || !fs::exists(it->path() / "account"))
                continue;
            std::string recorded = AccountHarness::read(it->path() / "email");
            EXPECT_EQ(testing::token_email(it->path() / "account", passphrase), recorded)
                << "the copy " << it->path().filename() << " holds another Apple ID's session";
            expect_cookies_of(it->path() / "cookies", recorded);
        }
        const fs::path client = world_.client_dir();
        if (fs::exists(client / "account")) {
            EXPECT_EQ(testing::token_email(client / "account", passphrase), found.active.value_or("<no active ID>"))
                << "the client's folder holds a session that is not the active Apple ID's";
            if (found.active)
                expect_cookies_of(client / "cookies", *found.active);
        }
        return found;
    }

private:
    static void expect_cookies_of(const fs::path& cookies, const std::string& email)
    {
        if (!fs::exists(cookies))
            return;
        std::string text = AccountHarness::read(cookies);
        EXPECT_NE(text.find("cookie-secret-" + email + "\""), std::string::npos)
            << cookies << " belongs to another sign-in: " << text;
    }

    AccountHarness& world_;
};

bool in_session() { return std::getenv("DRAVIN_IN_KEYRING_SESSION") != nullptr; }

TEST(AccountCrashChild, KilledDuringAccountChanges)
{
    if (!in_session())
        GTEST_SKIP() << "runs inside the keyring session of AccountCrash.KilledDuringAccountChanges";
    AccountHarness world;
    world.write_settings(false);
    world.tools().script({{"ipatool", json::array({
                                          {{"when", {"auth", "login"}},
                                           {"steps", json::array({{{"sign_in",
                                                                    {{"email", "{arg:-e}"},
                                                                     {"name", "Test User"},
                                                                     {"pause_ms", 15}}}}})}},
                                          testing::revoke_rule(),
                                          testing::auth_info_rule(),
                                      })}});
    Checker checker(world);
    std::mt19937 random(20261216);
    Model model;
    int kills = 0, answered = 0, cut_off = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() - started < time_budget; ++round) {
        LiveHeadless live(world.harness());
        // The status is answered once the start-up has put the files right.
        live.send(request(1, "get_auth_status"));
        ASSERT_TRUE(live.wait_answer(1)) << "round " << round;
        Model found = checker.check("after restart " + std::to_string(round));
        if (::testing::Test::HasFailure())
            return;
        model.active = found.active;
        ASSERT_EQ(found.stored, model.stored) << "round " << round;

        // Commands one after another until the kill, which falls anywhere in them.
        auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 500);
        std::optional<Step> in_flight;
        for (int id = 2; id < 8; ++id) {
            Step step = random_step(random, model, id);
            live.send(step.line);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
            auto answer = left.count() > 0 ? live.wait_answer(id, left) : std::nullopt;
            if (!answer) {
                in_flight = std::move(step);
                break;
            }
            ++answered;
            if (answer->value("ok", false))
                step.apply(model);
        }
        live.kill_everything();
        ++kills;
        // The command the kill cut off may have changed the index or not.
        if (in_flight) {
            ++cut_off;
            json cache = read_json(world.harness().data_dir() / "cache.json");
            std::set<std::string> stored;
            for (const auto& account : cache.value("apple_accounts", json::array()))
                stored.insert(account["email"].get<std::string>());
            Model applied = model;
            in_flight->apply(applied);
            if (stored == applied.stored)
                model = applied;
        }
    }
    // A last start without a kill.
    LiveHeadless live(world.harness());
    live.send(request(1, "get_auth_status"));
    ASSERT_TRUE(live.wait_answer(1));
    EXPECT_EQ(checker.check("after the last start").stored, model.stored);
    EXPECT_EQ(live.finish(), 0);
    std::printf("[ crash ] %d kills, %d commands answered, %d cut off\n", kills, answered, cut_off);
}

TEST(AccountCrash, KilledDuringAccountChanges)
{
    ScratchFolder scratch;
    std::string self = shell_quote(fs::read_symlink("/proc/self/exe").string());
    int status = run_in_keyring_session(scratch.path(), "DRAVIN_IN_KEYRING_SESSION=1 exec " + self +
                                                            " --gtest_brief=1 --gtest_filter=AccountCrashChild.*");
    if (status == 97)
        GTEST_SKIP() << "gnome-keyring could not be started";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace dravin
