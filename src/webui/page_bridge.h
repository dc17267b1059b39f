#pragma once
// The native side of the page's bridge: checks where a call comes from, reads its envelope
// {"id","cmd","args"}, serves the framework operations the page uses (window buttons,
// dragging, the file dialog) under the permission list, hands every other command to the
// program, and answers {"ok":true,"value":…} or {"ok":false,"error":"text"}.

#include "common/json_document.h"
#include "common/result.h"
#include "platform/file_dialogs.h"
#include "platform/web_view.h"
#include "webui/page_permissions.h"

#include <functional>
#include <string>
#include <string_view>

namespace dravin {

class MainWindow;

struct PageReply {
    bool ok = false;
    std::string value_json;  // when ok: one JSON value
    std::string error;       // when not ok
};

struct PageRequest {
    std::string id_json;  // the id as the page sent it ("null" when it sent none)
    std::string cmd;
    JsonNode args;  // an object, members in the order the page's JSON text has them
};

// Reads one posted value; the failure text says what is malformed.
Result<PageRequest> parse_page_request(std::string_view json);
std::string reply_envelope(const PageReply& reply);

// The framework's texts for refused calls.
std::string foreign_origin_text();
std::string not_allowed_text(std::string_view key);
std::string not_served_text(std::string_view key);

// Reads the options of "plugin:dialog|open".
Result<OpenDialogOptions> read_open_dialog_options(const JsonNode& args);
// The dialog's answer: a path, a list of paths (`multiple`), or null when cancelled.
std::string open_dialog_result_json(const std::optional<std::vector<std::string>>& paths, bool multiple);

class PageBridge {
public:
    // Runs a program command; `respond` may be called from any thread, exactly once.
    using CommandRunner = std::function<void(std::string name, JsonNode args, std::function<void(PageReply)> respond)>;
    // Test hook: one line per call and per answer.
    using Trace = std::function<void(std::string_view line)>;

    struct Parts {
        const PagePermissions& permissions;
        std::string window_label;
        std::string own_origin;
        MainWindow& window;
        FileDialogs& dialogs;
        CommandRunner run_command;
        Trace trace;
    };

    explicit PageBridge(Parts parts) : parts_(std::move(parts)) {}

    // Handles one message of the web view, on the main thread; answers through `reply`.
    void handle(PageMessage message, PageReplySender reply);

private:
    void run_framework_operation(const PageRequest& request, std::function<void(PageReply)> answer);

    Parts parts_;
};

}  // namespace dravin
