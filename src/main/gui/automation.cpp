/*
 * Supplies the start-up settings that differ between the automation build and the ordinary one.
 * The automation build reads overrides from the environment and falls back to the built-in values;
 * the ordinary build compiles none of those reads in, so callers use the same functions in both.
 */
#include "main/gui/automation.h"

#include <cstdlib>

namespace dravin {

#ifdef DRAVIN_ALLOW_AUTOMATION

namespace {

// The session's one browsing context is the window's page: the driver drives what the
// user sees, not a second window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer page)
{
    return static_cast<WebKitPageView*>(page)->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer page)
{
    // Setting the info leaves the session with a reference of its own, so the one made here is
    // released afterwards.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "dravin");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), page);
}

}  // namespace

WebKitPageView::Automation webdriver_automation()
{
    return [](WebKitWebContext* context, WebKitPageView& page) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        // The handler receives the page as a raw pointer, so the page must stay alive for as long
        // as this signal can fire.
        g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), &page);
    };
}

std::string release_keys(std::string_view built_in)
{
    // A variable that is set but empty counts as unset.
    if (const char* keys = std::getenv("DRAVIN_TEST_UPDATE_KEYS"); keys && *keys)
        return keys;
    return std::string(built_in);
}

std::optional<std::string> extra_ca_file()
{
    if (const char* file = std::getenv("DRAVIN_TEST_CA_FILE"); file && *file)
        return std::string(file);
    return std::nullopt;
}

std::chrono::milliseconds ota_check_delay(std::chrono::milliseconds built_in)
{
    const char* text = std::getenv("DRAVIN_TEST_OTA_DELAY_MS");
    char* end = nullptr;
    long value = text ? std::strtol(text, &end, 10) : -1;
    // The whole text must be a non-negative number: "250" gives 250 ms and "0" no delay, while
    // "250ms" stops at the "m", "" has no digits and "-5" is negative, so these three keep the
    // built-in delay.
    if (!text || end == text || *end != '\0' || value < 0)
        return built_in;
    return std::chrono::milliseconds(value);
}

#else

WebKitPageView::Automation webdriver_automation() { return {}; }

std::string release_keys(std::string_view built_in) { return std::string(built_in); }

std::optional<std::string> extra_ca_file() { return std::nullopt; }

std::chrono::milliseconds ota_check_delay(std::chrono::milliseconds built_in) { return built_in; }

#endif

}  // namespace dravin
