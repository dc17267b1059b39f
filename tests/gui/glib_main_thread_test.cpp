/*
 * Checks that work posted from several threads runs on the GLib main loop in each poster's order
 * and never inline, and that uri_origin cuts a URI down to scheme, host and port. No loop runs by
 * itself here: the test thread turns the default main context in iterate_until, and until then
 * posted work only queues up.
 */
#include "platform/linux/gui/glib_main_thread.h"
#include "platform/linux/gui/webkit_page_view.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <mutex>
#include <thread>
#include <vector>

namespace dravin {
namespace {

// Runs the default main context until `done` holds (or a generous limit passes).
template <class Done>
void iterate_until(Done done)
{
    // TRUE lets each turn sleep until a source is ready instead of spinning. done() is asked
    // before each turn, so a condition that already holds costs no iteration.
    for (int i = 0; i < 100000 && !done(); ++i)
        g_main_context_iteration(nullptr, TRUE);
}

TEST(GlibMainThread, KeepsTheOrderOfEveryPosterAndNeverRunsInline)
{
    GlibMainThread main_thread;
    std::mutex lock;
    std::vector<std::pair<int, int>> ran;  // (poster, sequence)
    constexpr int posters = 4, per_poster = 500;

    // Only the posted lambda clears this flag, so finding it still true right after post shows
    // that the work has not run yet.
    bool ran_inline = true;
    main_thread.post([&] { ran_inline = false; });
    EXPECT_TRUE(ran_inline) << "work posted on the main thread itself waits for the loop";

    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&, poster] {
            for (int sequence = 0; sequence < per_poster; ++sequence) {
                // poster and sequence are copied because both are gone by the time the loop runs
                // this work; lock and ran live until the test ends.
                main_thread.post([&, poster, sequence] {
                    std::lock_guard guard(lock);
                    ran.emplace_back(poster, sequence);
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    iterate_until([&] {
        std::lock_guard guard(lock);
        return ran.size() == posters * per_poster;
    });

    EXPECT_FALSE(ran_inline);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(posters * per_poster));
    // next[p] is the sequence number expected next from poster p. Posters may interleave: (0,0),
    // (1,0), (0,1) passes, while (0,1) ahead of (0,0) fails.
    std::vector<int> next(posters, 0);
    for (auto [poster, sequence] : ran) {
        ASSERT_EQ(sequence, next[poster]) << "poster " << poster;
        ++next[poster];
    }
}

TEST(UriOrigin, Table)
{
    struct Case {
        const char* uri;
        std::string want;
    };
    const Case cases[] = {
        {"dravin://localhost/index.html", "dravin://localhost"},
        {"dravin://localhost", "dravin://localhost"},
        {"https://example.com:8443/a?b#c", "https://example.com:8443"},
        {"about:blank", ""},
        {"not a uri", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri ? c.uri : "null");
        EXPECT_EQ(uri_origin(c.uri), c.want);
    }
}

}  // namespace
}  // namespace dravin
