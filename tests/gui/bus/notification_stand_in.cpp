// A stand-in notification server for the desktop executable's window checks: it owns
// org.freedesktop.Notifications on the session bus, prints "notify SUMMARY|BODY" for every
// notification, one a line, and runs until its input closes.

#include "bus_stand_in.h"

#include <cstdio>
#include <iostream>
#include <string>

using dravin::testing::BusStandIn;
using dravin::testing::notifications_xml;

int main()
{
    BusStandIn server("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications_xml,
                      [](const std::string& method, GVariant* parameters) -> GVariant* {
                          if (method == "GetCapabilities") {
                              const gchar* caps[] = {"body", nullptr};
                              return g_variant_new("(^as)", caps);
                          }
                          if (method == "Notify") {
                              const gchar* summary = nullptr;
                              const gchar* body = nullptr;
                              g_variant_get_child(parameters, 3, "&s", &summary);
                              g_variant_get_child(parameters, 4, "&s", &body);
                              std::printf("notify %s|%s\n", summary, body);
                              std::fflush(stdout);
                              return g_variant_new("(u)", 1u);
                          }
                          if (method == "GetServerInformation")
                              return g_variant_new("(ssss)", "stand-in", "dravin", "1", "1.2");
                          return nullptr;
                      });
    if (!server.owned())
        return 2;
    std::printf("serving\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::_Exit(0);
}
