// e2e-tray-watcher: a StatusNotifierWatcher for the window's end-to-end run, standing in for
// a panel. Prints "watching", then "registered SERVICE" for every item that registers, and
// runs until its input closes. The run clicks the icon itself (Activate) through gdbus.

#include "gui/bus/bus_stand_in.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// As a panel, the watcher has a host that shows the icons.
GVariant* panel_host(const std::string& name)
{
    return name == "IsStatusNotifierHostRegistered" ? g_variant_new_boolean(TRUE) : nullptr;
}

}  // namespace

int main()
{
    dravin::testing::BusStandIn watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml,
                                        nullptr, panel_host);
    if (!watcher.owned())
        return 2;
    std::printf("watching\n");
    std::fflush(stdout);
    std::thread report([&watcher] {
        for (std::size_t seen = 1;; ++seen) {
            while (!watcher.wait_for_calls("RegisterStatusNotifierItem", seen, std::chrono::seconds(3600))) {
            }
            auto calls = watcher.calls_of("RegisterStatusNotifierItem");
            const gchar* service = nullptr;
            g_variant_get(calls[seen - 1], "(&s)", &service);
            std::printf("registered %s\n", service);
            std::fflush(stdout);
            for (GVariant* call : calls)
                g_variant_unref(call);
        }
    });
    report.detach();
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::_Exit(0);
}
