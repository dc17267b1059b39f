#include "platform/linux/gui/libnotify_notifier.h"

#include "bus_stand_in.h"

#include <gtest/gtest.h>

#include <memory>

namespace dravin {
namespace {

using testing::BusStandIn;
using testing::notifications_xml;

// A notification server that reads body markup or not.
std::unique_ptr<BusStandIn> start_server(bool body_markup)
{
    return std::make_unique<BusStandIn>(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications_xml,
        [body_markup](const std::string& method, GVariant*) -> GVariant* {
            if (method == "GetCapabilities") {
                const gchar* with_markup[] = {"body", "body-markup", nullptr};
                const gchar* plain[] = {"body", nullptr};
                // "^as" copies the strings into the variant, so the reply does not depend on these
                // local arrays.
                return g_variant_new("(^as)", body_markup ? with_markup : plain);
            }
            if (method == "Notify")
                return g_variant_new("(u)", 7u);
            if (method == "GetServerInformation")
                return g_variant_new("(ssss)", "stand-in", "dravin", "1", "1.2");
            return nullptr;
        });
}

struct Case {
    bool body_markup;
    const char* body;
    const char* received;
};

class NotifierTest : public ::testing::TestWithParam<Case> {};

TEST_P(NotifierTest, TheServerGetsPlainText)
{
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    auto server = start_server(GetParam().body_markup);
    ASSERT_TRUE(server->owned());
    {
        LibnotifyNotifier notifier("Dravin");
        notifier.show("Dravin <b>&", GetParam().body);
    }
    // The notifier is already destroyed here, so the call has to reach the server without it.
    ASSERT_TRUE(server->wait_for_calls("Notify", 1));
    auto calls = server->calls_of("Notify");
    ASSERT_EQ(calls.size(), 1u);
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Arguments 3 and 4 of Notify are the summary and the body. "&s" borrows both from calls[0],
    // which is why the unref comes after the comparisons.
    g_variant_get_child(calls[0], 3, "&s", &summary);
    g_variant_get_child(calls[0], 4, "&s", &body);
    EXPECT_STREQ(summary, "Dravin <b>&") << "the summary is plain text for every server";
    EXPECT_STREQ(body, GetParam().received);
    g_variant_unref(calls[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NotifierTest,
    ::testing::Values(Case{true, "<b>& App: установлено на iPhone", "&lt;b&gt;&amp; App: установлено на iPhone"},
                      Case{true, "Ёлка \"1\" 'x'", "Ёлка &quot;1&quot; &apos;x&apos;"},
                      Case{false, "<b>& App: установлено на iPhone", "<b>& App: установлено на iPhone"}));

}  // namespace
}  // namespace dravin
