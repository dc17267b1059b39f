/*
 * Sends page messages as JSON into a PageBridge and checks what it does with them and which reply
 * envelope comes back. The bridge works on a fake window, fake file dialogs and a command runner
 * that only records its calls. Window operations and refusals are answered within handle, while
 * dialogs and program commands are answered when the test calls the callback that was kept for
 * them. Every envelope lands in one list, in the order of arrival. The last test covers the other
 * direction, the script that delivers an event to the page.
 */
#include "webui/page_bridge.h"

#include "fakes/fake_desktop.h"
#include "webui/page_event_sink.h"

#include <gtest/gtest.h>

#include <optional>

namespace dravin {
namespace {

// What the bridge handed to the command runner. Only the argument keys are kept, as the tests
// check which arguments arrive and in what order, not their values.
struct ProgramCall {
    std::string name;
    std::vector<std::string> arg_keys;
    // Kept so that the test decides when the command ends; calling it produces the reply.
    std::function<void(PageReply)> respond;
};

// Holds the bridge together with everything it works on, new for each test, so recorded calls and
// replies start empty.
class PageBridgeTest : public ::testing::Test {
protected:
    PageBridge make_bridge()
    {
        // The callbacks capture the fixture and write into its lists, so the bridge must not
        // outlive it. The window label and the origin given here are those that messages are
        // checked against.
        return PageBridge({
            .permissions = permissions,
            .window_label = "main",
            .own_origin = "dravin://localhost",
            .window = window,
            .dialogs = dialogs,
            .run_command =
                [this](std::string name, JsonNode args, std::function<void(PageReply)> respond) {
                    ProgramCall call{.name = std::move(name), .arg_keys = {}, .respond = std::move(respond)};
                    // The keys are taken in the order in which the bridge passes them, which lets
                    // a test check that order.
                    for (const auto& [key, value] : args.members)
                        call.arg_keys.push_back(key);
                    program_calls.push_back(std::move(call));
                },
            .trace = [this](std::string_view line) { trace.emplace_back(line); },
        });
    }

    // Sends one message; answers the reply when it came at once (the reply of a call that
    // ends later lands in `replies` too).
    std::optional<std::string> send(std::string json, std::string origin = "dravin://localhost", bool main_frame = true)
    {
        // The count taken before the call tells an immediate reply from none. Without it, the last
        // reply of an earlier message would be returned for a call that is still open.
        std::size_t before = replies.size();
        bridge.handle(PageMessage{.json = std::move(json), .origin = std::move(origin), .main_frame = main_frame},
                      [this](std::string envelope) { replies.push_back(std::move(envelope)); });
        if (replies.size() == before)
            return std::nullopt;
        return replies.back();
    }

    // The real permission table, not a test double, so these tests also notice when the page loses
    // a command it needs.
    PagePermissions permissions = PagePermissions::resolve();
    FakeWindow window;
    FakeFileDialogs dialogs;
    std::vector<ProgramCall> program_calls;
    std::vector<std::string> trace;
    std::vector<std::string> replies;
    // Has to stay the last member. Members are built in the order of declaration, and make_bridge
    // uses the permissions, window and dialogs above; on destruction the bridge goes first, while
    // its callbacks still have their lists.
    PageBridge bridge = make_bridge();
};

// Each command must reach the window as exactly one call and be answered at once with a null
// value. Both toggle commands end in the same call, and close only asks the window to close.
TEST_F(PageBridgeTest, WindowOperations)
{
    struct Case {
        const char* cmd;
        std::string want_call;
    };
    const Case cases[] = {
        {"plugin:window|minimize", "minimize"},
        {"plugin:window|toggle_maximize", "toggle_maximize"},
        {"plugin:window|internal_toggle_maximize", "toggle_maximize"},
        {"plugin:window|close", "request_close"},
        {"plugin:window|start_dragging", "start_dragging"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        // Cleared for each case, so the comparison below also fails on an extra call.
        window.calls.clear();
        auto reply = send(std::string(R"({"id":7,"cmd":")") + c.cmd + R"(","args":{"label":"main"}})");
        // The reply is an optional, so this also fails if none came during the call.
        EXPECT_EQ(reply, R"({"ok":true,"value":null})");
        EXPECT_EQ(window.calls, std::vector<std::string>{c.want_call});
    }
    // The drag region's double press names no window: it is the one it came from.
    window.calls.clear();
    EXPECT_EQ(send(R"({"id":8,"cmd":"plugin:window|internal_toggle_maximize","args":{}})"),
              R"({"ok":true,"value":null})");
    EXPECT_EQ(window.calls, std::vector<std::string>{"toggle_maximize"});
}

// A label that is present must be a text and must name the window of this bridge. A missing label,
// a wrong type, null and an unknown window each have their own error text, and the page receives
// it word for word.
TEST_F(PageBridgeTest, AWindowOperationMustNameThisWindow)
{
    struct Case {
        const char* name;
        std::string args;
        std::string want;
    };
    const Case cases[] = {
        {"no label", "{}", R"({"ok":false,"error":"command plugin:window|close missing required key label"})"},
        {"label not a text", R"({"label":1})",
         R"({"ok":false,"error":"invalid args `label` for command `plugin:window|close`: invalid type: integer `1`, expected a string"})"},
        {"label null", R"({"label":null})",
         R"({"ok":false,"error":"invalid args `label` for command `plugin:window|close`: invalid type: null, expected a string"})"},
        {"another window", R"({"label":"settings"})", R"({"ok":false,"error":"window not found: settings"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(R"({"id":1,"cmd":"plugin:window|close","args":)" + c.args + "}"), c.want);
    }
    EXPECT_TRUE(window.calls.empty());
}

// A failure in the window becomes an error envelope for the page instead of an exception or a
// missing reply.
TEST_F(PageBridgeTest, AFailedWindowOperationAnswersItsText)
{
    window.operations_fail = true;
    EXPECT_EQ(send(R"({"id":1,"cmd":"plugin:window|minimize","args":{"label":"main"}})"),
              R"({"ok":false,"error":"window operation failed"})");
}

// Collects the reasons to refuse a message: a command without permission, a foreign origin or
// frame, and a malformed message. Each still gets a reply, so the page is not left waiting. A
// granted command that the bridge does not implement, such as plugin:path|join, has a different
// text from one that is not granted.
TEST_F(PageBridgeTest, RefusedCallsChangeNothing)
{
    struct Case {
        const char* name;
        std::string json;
        std::string origin;
        bool main_frame;
        std::string want;
    };
    const std::string own = "dravin://localhost";
    // The look-alike origin begins with the whole of the bridge's own origin, so comparing only
    // the beginning would let it through. An empty json stands for a posted value that has no JSON
    // form.
    const Case cases[] = {
        {"setter the page may not use", R"({"id":1,"cmd":"plugin:window|set_size","args":{}})", own, true,
         R"({"ok":false,"error":"plugin:window|set_size not allowed for this window"})"},
        {"dialog save", R"({"id":1,"cmd":"plugin:dialog|save","args":{}})", own, true,
         R"({"ok":false,"error":"plugin:dialog|save not allowed for this window"})"},
        {"unknown plugin", R"({"id":1,"cmd":"plugin:shell|execute","args":{}})", own, true,
         R"({"ok":false,"error":"plugin:shell|execute not allowed for this window"})"},
        {"allowed but not served here", R"({"id":1,"cmd":"plugin:path|join","args":{}})", own, true,
         R"({"ok":false,"error":"plugin:path|join is not available in this application"})"},
        {"another origin", R"({"id":1,"cmd":"get_settings","args":{}})", "https://example.com", true,
         R"({"ok":false,"error":"bridge calls are accepted only from the application's own content in the main frame"})"},
        {"a look-alike origin", R"({"id":1,"cmd":"plugin:window|close","args":{}})", "dravin://localhost.example",
         true,
         R"({"ok":false,"error":"bridge calls are accepted only from the application's own content in the main frame"})"},
        {"a sub-frame", R"({"id":1,"cmd":"plugin:window|close","args":{}})", own, false,
         R"({"ok":false,"error":"bridge calls are accepted only from the application's own content in the main frame"})"},
        {"no JSON form", "", own, true,
         R"({"ok":false,"error":"malformed bridge message: the posted value has no JSON form"})"},
        {"not an object", R"("get_settings")", own, true,
         R"({"ok":false,"error":"malformed bridge message: expected an object {id, cmd, args}"})"},
        {"no cmd", R"({"id":1,"args":{}})", own, true,
         R"({"ok":false,"error":"malformed bridge message: `cmd` must be a non-empty string"})"},
        {"cmd not a text", R"({"id":1,"cmd":5,"args":{}})", own, true,
         R"({"ok":false,"error":"malformed bridge message: `cmd` must be a non-empty string"})"},
        {"args not an object", R"({"id":1,"cmd":"get_settings","args":[1]})", own, true,
         R"({"ok":false,"error":"malformed bridge message: `args` must be an object"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.json, c.origin, c.main_frame), c.want);
    }
    // Checked after the whole table: none of the refused messages may have reached the window, the
    // program or a dialog.
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(program_calls.empty());
    EXPECT_TRUE(dialogs.opened.empty());
}

// Commands of the program carry no "plugin:" prefix and run although the permission list has no
// entry for them. The reply has to wait for the command, so the test first finds none and then
// ends the command itself.
TEST_F(PageBridgeTest, ProgramCommandsGoToTheDispatcherAndAnswerLater)
{
    // The key "b" is sent twice and the keys are out of order on purpose.
    auto reply = send(R"({"id":3,"cmd":"save_settings","args":{"settings":{},"b":1,"a":2,"b":3}})");
    EXPECT_FALSE(reply);  // answered when the command ends
    ASSERT_EQ(program_calls.size(), 1u);
    EXPECT_EQ(program_calls[0].name, "save_settings");
    // One value per key, keys in byte order: the view the dispatcher reads arguments in.
    EXPECT_EQ(program_calls[0].arg_keys, (std::vector<std::string>{"a", "b", "settings"}));

    // value_json is already JSON and goes into the envelope as it is, not as a quoted text.
    program_calls[0].respond(PageReply{.ok = true, .value_json = R"({"version":"1.0.1"})"});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"ok":true,"value":{"version":"1.0.1"}})");
    // Both trace lines carry the id 3 of the message, which connects a late reply with its call.
    EXPECT_EQ(trace, (std::vector<std::string>{"call 3 save_settings", R"(reply 3 {"ok":true,"value":{"version":"1.0.1"}})"}));
}

// A message without args is valid and differs from one whose args are no object, which is refused.
// The error text also shows that non-ASCII letters pass through unescaped.
TEST_F(PageBridgeTest, MissingArgumentsReadAsAnEmptyObject)
{
    send(R"({"id":4,"cmd":"get_settings"})");
    ASSERT_EQ(program_calls.size(), 1u);
    EXPECT_TRUE(program_calls[0].arg_keys.empty());
    program_calls[0].respond(PageReply{.ok = false, .error = "Повреждён файл настроек: x"});
    EXPECT_EQ(replies.back(), R"({"ok":false,"error":"Повреждён файл настроек: x"})");
}

// Follows the options from the message into the dialog and the chosen files back to the page.
// "directory" is not sent and must read as false.
TEST_F(PageBridgeTest, OpenDialog)
{
    auto reply = send(R"({"id":5,"cmd":"plugin:dialog|open","args":{"options":{"multiple":true,"title":"IPA",)"
                      R"("defaultPath":"/home","filters":[{"name":"IPA","extensions":["ipa"]}]}}})");
    EXPECT_FALSE(reply);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    const OpenDialogOptions& options = dialogs.opened[0];
    EXPECT_FALSE(options.directory);
    EXPECT_TRUE(options.multiple);
    EXPECT_EQ(options.title, "IPA");
    EXPECT_EQ(options.default_path, "/home");
    ASSERT_EQ(options.filters.size(), 1u);
    EXPECT_EQ(options.filters[0].name, "IPA");
    EXPECT_EQ(options.filters[0].extensions, std::vector<std::string>{"ipa"});

    // Plays the user's choice. Because several files were allowed, the value is an array.
    dialogs.pending[0](std::vector<std::string>{"/home/a.ipa", "/home/b.ipa"});
    EXPECT_EQ(replies.back(), R"({"ok":true,"value":["/home/a.ipa","/home/b.ipa"]})");
}

// The form of the value depends on the options: a single choice is a plain text, not an array of
// one. Cancelling gives null, even where several files were allowed, so the page can tell it from
// a list.
TEST_F(PageBridgeTest, OpenDialogAnswers)
{
    struct Case {
        const char* name;
        std::string options;
        // No value means that the user closed the dialog without choosing.
        std::optional<std::vector<std::string>> chosen;
        std::string want;
    };
    const Case cases[] = {
        {"one file", R"({})", std::vector<std::string>{"/x/a.ipa"}, R"({"ok":true,"value":"/x/a.ipa"})"},
        {"a folder", R"({"directory":true})", std::vector<std::string>{"/x"}, R"({"ok":true,"value":"/x"})"},
        {"cancelled", R"({"directory":true})", std::nullopt, R"({"ok":true,"value":null})"},
        {"cancelled, several", R"({"multiple":true})", std::nullopt, R"({"ok":true,"value":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes pending[0] the dialog of this case and not of an earlier one.
        dialogs.pending.clear();
        send(R"({"id":6,"cmd":"plugin:dialog|open","args":{"options":)" + c.options + "}}");
        ASSERT_EQ(dialogs.pending.size(), 1u);
        dialogs.pending[0](c.chosen);
        EXPECT_EQ(replies.back(), c.want);
    }
}

// Bad options are answered at once and no dialog opens. The checks reach into the filters, where
// each entry needs its extensions.
TEST_F(PageBridgeTest, OpenDialogRefusesBadOptions)
{
    struct Case {
        const char* name;
        std::string options;
        std::string want;
    };
    const Case cases[] = {
        {"options not an object", R"("x")",
         "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"x\", expected dialog options"},
        {"directory not a flag", R"({"directory":"yes"})",
         "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
        {"filter without extensions", R"({"filters":[{"name":"IPA"}]})",
         "invalid args `options` for command `plugin:dialog|open`: missing field `extensions`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = send(R"({"id":6,"cmd":"plugin:dialog|open","args":{"options":)" + c.options + "}}");
        ASSERT_TRUE(reply);
        // The expected envelope is built by the same function the page's replies have, because the
        // quotes in these error texts need escaping in JSON.
        EXPECT_EQ(*reply, reply_envelope(PageReply{.ok = false, .error = c.want}));
    }
    EXPECT_TRUE(dialogs.opened.empty());
}

// The payload is placed into the script as a JavaScript value, so the page receives an object and
// not a text to parse. An empty payload becomes null, since nothing between the comma and the
// bracket would drop the argument. The leading check lets the script do nothing on a page that has
// not defined the function yet.
TEST(EventDispatchScript, InsertsThePayloadAsAValue)
{
    EXPECT_EQ(event_dispatch_script("install-progress", R"({"job_id":"a","percent":42.5})"),
              R"(window.__dravinDispatch&&window.__dravinDispatch("install-progress",{"job_id":"a","percent":42.5});)");
    EXPECT_EQ(event_dispatch_script("ota-progress", ""),
              R"(window.__dravinDispatch&&window.__dravinDispatch("ota-progress",null);)");
}

}  // namespace
}  // namespace dravin
