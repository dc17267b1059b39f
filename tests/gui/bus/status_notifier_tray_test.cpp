#include "platform/linux/gui/status_notifier_tray.h"

#include "platform/linux/gui/session_bus.h"

#include "bus_stand_in.h"
#include "fakes/fake_desktop.h"
#include "shell/desktop_shell.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

namespace dravin {
namespace {

using testing::BusStandIn;
using testing::call_on_bus;
using testing::iterate_until;

constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// A watcher without a host answers no property, as one that cannot tell.
std::unique_ptr<BusStandIn> start_watcher(const std::atomic<bool>* host = nullptr)
{
    BusStandIn::Property property;
    if (host) {
        property = [host](const std::string& name) -> GVariant* {
            return name == "IsStatusNotifierHostRegistered" ? g_variant_new_boolean(host->load()) : nullptr;
        };
    }
    return std::make_unique<BusStandIn>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml,
                                        nullptr, property);
}

// Holds a reply or property value and lets it go.
struct Value {
    // Takes over the caller's reference without adding one. Copying is deleted because two holders
    // would release the same reference twice; functions can still return a Value because it is
    // built directly in the caller's object.
    explicit Value(GVariant* held = nullptr) : value(held) {}
    ~Value()
    {
        if (value)
            g_variant_unref(value);
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    GVariant* value;
};

// The service name passed in the registration at `index`, counted from 0, or an empty string when
// fewer calls than that were recorded.
std::string registered_service(BusStandIn& watcher, std::size_t index)
{
    auto calls = watcher.calls_of("RegisterStatusNotifierItem");
    std::string service;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i == index)
            service = g_variant_get_string(g_variant_get_child_value(calls[i], 0), nullptr);
        // calls_of adds a reference to each entry, so every one is released, not just the one
        // picked.
        g_variant_unref(calls[i]);
    }
    return service;
}

// The fixture's bus and tray are members, so they are built before SetUp decides whether to skip.
// Each test gets a fresh tray, which does not register until the test hands it to build_tray.
class StatusNotifierTrayTest : public ::testing::Test, protected FakeDesktop {
protected:
    void SetUp() override
    {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus";
    }

    // Reads one property of the item through the standard Get call. The reply is a tuple around a
    // variant, "(v)", and the value inside is returned with its own reference, so it outlives the
    // reply. A failed call is reported here but does not stop the test: the result then holds
    // null, and callers assert on it before use.
    Value property(const std::string& name)
    {
        std::string error;
        Value reply(call_on_bus(tray->bus_name(), status_notifier_item_path, "org.freedesktop.DBus.Properties",
                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), &error));
        EXPECT_NE(reply.value, nullptr) << name << ": " << error;
        GVariant* inner = nullptr;
        if (reply.value)
            g_variant_get(reply.value, "(v)", &inner);
        return Value(inner);
    }

    // Activate and ContextMenu both take a screen position, so one pair of coordinates serves for
    // either. A method that returns nothing still yields a non-null empty tuple, so null means
    // only that the call failed.
    bool call_item(const char* method)
    {
        std::string error;
        Value reply(call_on_bus(tray->bus_name(), status_notifier_item_path, "org.kde.StatusNotifierItem", method,
                                g_variant_new("(ii)", 10, 10), &error));
        EXPECT_NE(reply.value, nullptr) << method << ": " << error;
        return reply.value != nullptr;
    }

    // Declared before the tray because the tray is constructed from its connection; members are
    // destroyed in reverse, so the tray goes first.
    SessionBus bus = SessionBus::connect();
    std::unique_ptr<StatusNotifierTray> tray =
        std::make_unique<StatusNotifierTray>("app.brevano.dravin", bus.connection(), bus.failure());
};

// The exported menu's items: (id, label or "-" for a separator).
std::vector<std::pair<int, std::string>> exported_menu(const std::string& bus_name)
{
    std::string error;
    // Asks for the tree from the root item 0, with depth -1 for all levels and an empty name list
    // for all properties.
    Value layout(call_on_bus(bus_name, status_notifier_menu_path, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error));
    EXPECT_NE(layout.value, nullptr) << error;
    std::vector<std::pair<int, std::string>> items;
    if (!layout.value)
        return items;
    // The reply is a revision followed by the root item, and an item is (id, properties,
    // children). Child 1 and then child 2 therefore lead to the top-level entries.
    Value root(g_variant_get_child_value(layout.value, 1));
    Value children(g_variant_get_child_value(root.value, 2));
    for (gsize i = 0; i < g_variant_n_children(children.value); ++i) {
        Value boxed(g_variant_get_child_value(children.value, i));
        // Each entry of the children array is itself a variant, so it is unboxed before its three
        // fields can be read.
        Value child(g_variant_get_variant(boxed.value));
        gint32 id = 0;
        GVariant* properties = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child.value, "(i@a{sv}@av)", &id, &properties, &grandchildren);
        const gchar* text = nullptr;
        const gchar* type = nullptr;
        std::string shown;
        // The type is tested first, so a separator shows as "-" even if it has a label. An item
        // with neither gets an empty string. The text is borrowed from `properties`, so it is
        // copied into `shown` before the unref below.
        if (g_variant_lookup(properties, "type", "&s", &type) && std::string_view(type) == "separator")
            shown = "-";
        else if (g_variant_lookup(properties, "label", "&s", &text))
            shown = text;
        items.emplace_back(id, shown);
        g_variant_unref(properties);
        g_variant_unref(grandchildren);
    }
    return items;
}

TEST_F(StatusNotifierTrayTest, RegistersAndServesTheItemAndItsMenu)
{
    auto watcher = start_watcher();
    ASSERT_TRUE(watcher->owned());
    // Starts from a window hidden in the tray, so that Activate further down has a visible change
    // to make and a flag to clear.
    window.visible = false;
    state.hidden_to_tray->store(true);
    ASSERT_TRUE(build_tray(services, state, *tray).ok());

    ASSERT_TRUE(watcher->wait_for_calls("RegisterStatusNotifierItem", 1)) << "the item registers";
    EXPECT_EQ(registered_service(*watcher, 0), tray->bus_name());

    Value tooltip = property("ToolTip");
    ASSERT_NE(tooltip.value, nullptr);
    const gchar* title = nullptr;
    g_variant_get_child(tooltip.value, 2, "&s", &title);
    EXPECT_STREQ(title, "Dravin");
    Value is_menu = property("ItemIsMenu");
    ASSERT_NE(is_menu.value, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu.value)) << "a left click is Activate, not the menu";
    Value menu = property("Menu");
    ASSERT_NE(menu.value, nullptr);
    EXPECT_STREQ(g_variant_get_string(menu.value, nullptr), status_notifier_menu_path);

    // The 1 × 1 icon of red 10, green 20, blue 30, alpha 255 as ARGB in network order.
    Value pixmap = property("IconPixmap");
    ASSERT_NE(pixmap.value, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmap.value), 1u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a reference to the byte array, and `argb` points into it, so it is released
    // only after the bytes were compared.
    g_variant_get_child(pixmap.value, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(std::vector<guint8>(argb, argb + size), (std::vector<guint8>{255, 10, 20, 30}));
    g_variant_unref(bytes);

    // A left click shows, restores and focuses the hidden window.
    ASSERT_TRUE(call_item("Activate"));
    // A reply to Activate does not by itself prove that the window was shown, so the main loop
    // runs until it is.
    ASSERT_TRUE(iterate_until([&] { return window.visible; })) << "Activate shows the window";
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_FALSE(state.hidden_to_tray->load());

    auto items = exported_menu(tray->bus_name());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].second, "Открыть Dravin");
    EXPECT_EQ(items[1].second, "-");
    EXPECT_EQ(items[2].second, "Выход");

    // The right button: the host asks the item for its menu.
    ASSERT_TRUE(call_item("ContextMenu"));
    GtkWidget* popup = tray->context_menu();
    ASSERT_NE(popup, nullptr);
    std::vector<std::string> labels;
    // The list is newly allocated but the widgets in it still belong to the menu, so only the list
    // is freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(popup));
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(child->data))
            labels.emplace_back("-");
        else
            labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
    g_list_free(children);
    EXPECT_EQ(labels, (std::vector<std::string>{"Открыть Dravin", "-", "Выход"}));
    EXPECT_TRUE(iterate_until([&] { return gtk_widget_get_visible(popup); })) << "ContextMenu opens the menu";
    gtk_menu_popdown(GTK_MENU(popup));

    // "Выход" clicked in the host's menu ends the program with code 0.
    std::string error;
    // The id comes from the layout read above, as a host would take it, so the test does not
    // depend on how the tray numbers its items.
    Value clicked(call_on_bus(tray->bus_name(), status_notifier_menu_path, "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", items[2].first, "clicked", g_variant_new_int32(0), 0u),
                              &error));
    EXPECT_NE(clicked.value, nullptr) << error;
    EXPECT_TRUE(iterate_until([&] { return !application.exit_codes.empty(); }));
    // Comparing the whole list also catches a second exit request.
    EXPECT_EQ(application.exit_codes, std::vector<int>{0});
}

TEST_F(StatusNotifierTrayTest, RegistersAgainWhenTheWatcherRestarts)
{
    auto watcher = start_watcher();
    ASSERT_TRUE(watcher->owned());
    ASSERT_TRUE(build_tray(services, state, *tray).ok());
    ASSERT_TRUE(watcher->wait_for_calls("RegisterStatusNotifierItem", 1));

    // The old watcher has to give up the name first: the assignment below builds the new one
    // before it destroys the old. The new one starts with no recorded calls, so a count of 1 there
    // can only be a fresh registration.
    watcher->stop();
    watcher = start_watcher();
    ASSERT_TRUE(watcher->owned());
    ASSERT_TRUE(watcher->wait_for_calls("RegisterStatusNotifierItem", 1)) << "the new watcher gets the item";
    EXPECT_EQ(registered_service(*watcher, 0), tray->bus_name());
}

TEST_F(StatusNotifierTrayTest, WithoutAWatcherTheProgramRunsOnAndSaysSoOnce)
{
    ::testing::internal::CaptureStderr();
    // Results are kept in locals and checked after the capture ends, because an ASSERT that failed
    // in between would return with stderr still captured.
    auto built = build_tray(services, state, *tray);
    bool told = iterate_until([&] { return tray->told_no_tray(); });
    // A watcher that comes and goes later is no news.
    auto watcher = start_watcher();
    bool registered = watcher->owned() && watcher->wait_for_calls("RegisterStatusNotifierItem", 1);
    watcher->stop();
    // The condition never holds, so this runs the main loop for the full 200 ms and gives a
    // repeated message time to appear.
    iterate_until([] { return false; }, std::chrono::milliseconds(200));
    std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(built.ok()) << built.error_text();
    EXPECT_TRUE(told);
    EXPECT_TRUE(registered) << "a watcher that appears later gets the item";
    std::size_t count = 0;
    // Counts the occurrences by searching on from one past the last match. Zero would mean the
    // user was never told, two that the message was repeated.
    for (auto at = said.find("no tray icon"); at != std::string::npos; at = said.find("no tray icon", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << said;
}

TEST_F(StatusNotifierTrayTest, FollowsTheWatchersHost)
{
    // Declared before the watcher, which reads it through a pointer, so that it is destroyed after
    // it.
    std::atomic<bool> host{true};
    auto watcher = start_watcher(&host);
    ASSERT_TRUE(watcher->owned());
    ASSERT_TRUE(build_tray(services, state, *tray).ok());
    EXPECT_TRUE(iterate_until([&] { return tray->has_host(); })) << "the watcher has a host";

    // The value changes before the signal goes out, so a tray that reads the property on hearing
    // the signal gets the new state.
    host = false;
    watcher->emit("StatusNotifierHostUnregistered", nullptr);
    EXPECT_TRUE(iterate_until([&] { return !tray->has_host(); })) << "the last host went away";
    host = true;
    watcher->emit("StatusNotifierHostRegistered", nullptr);
    EXPECT_TRUE(iterate_until([&] { return tray->has_host(); })) << "a host came";

    // The panel quits while the window is hidden in the tray: it comes back minimised.
    window.visible = false;
    state.hidden_to_tray->store(true);
    watcher->stop();
    EXPECT_TRUE(iterate_until([&] { return !tray->has_host(); }));
    // The order counts: minimize has to come before show. The whole list is compared, so a window
    // call made at the earlier host loss would fail here too.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "show"}));
}

TEST_F(StatusNotifierTrayTest, AWatcherThatCannotTellHasNoHost)
{
    auto watcher = start_watcher();
    ASSERT_TRUE(watcher->owned());
    ASSERT_TRUE(build_tray(services, state, *tray).ok());
    ASSERT_TRUE(watcher->wait_for_calls("RegisterStatusNotifierItem", 1));
    // That nothing happens cannot be awaited, so the loop runs for a fixed 300 ms after the
    // registration before the flag is checked.
    iterate_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(tray->has_host());
}

}  // namespace
}  // namespace dravin
