/*
 * Takes each message of the page through the same stages: origin check, parsing, then either a
 * framework operation or the program's command runner. Commands that begin with "plugin:" stay
 * here and must pass the permission list; the others go to run_command with their arguments. Each
 * path ends in a PageReply, which reply_envelope turns into the JSON text the page receives.
 * Faults in the input become refusals with a text, so the page gets an answer for a malformed call
 * too. A dialog or a program command may answer after handle has returned, which is why the answer
 * function owns all it uses.
 */
#include "webui/page_bridge.h"

#include "common/json_writer.h"
#include "common/record_reader.h"
#include "platform/main_window.h"

#include <memory>

namespace dravin {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

PageReply ok_null() { return PageReply{.ok = true, .value_json = "null"}; }
PageReply refusal(std::string text) { return PageReply{.ok = false, .error = std::move(text)}; }
PageReply from_result(const Result<void>& result) { return result ? ok_null() : refusal(result.error_text()); }

std::string compact_json(const JsonNode& value);

// Writes the tree depth first and keeps the order of items and members as the node has them. Each
// number kind has its own writer call, so a large unsigned value does not pass through a signed or
// floating type.
void write_node(JsonWriter& writer, const JsonNode& value)
{
    switch (value.kind) {
    case JsonNode::Kind::Null: writer.null(); break;
    case JsonNode::Kind::Boolean: writer.boolean(value.boolean); break;
    case JsonNode::Kind::Signed: writer.signed_integer(value.signed_value); break;
    case JsonNode::Kind::Unsigned: writer.unsigned_integer(value.unsigned_value); break;
    case JsonNode::Kind::Float: writer.f64(value.float_value); break;
    case JsonNode::Kind::String: writer.string(value.text); break;
    case JsonNode::Kind::Array:
        writer.begin_array();
        for (const auto& item : value.items)
            write_node(writer, item);
        writer.end_array();
        break;
    case JsonNode::Kind::Object:
        writer.begin_object();
        for (const auto& [key, member] : value.members) {
            writer.key(key);
            write_node(writer, member);
        }
        writer.end_object();
        break;
    }
}

std::string compact_json(const JsonNode& value)
{
    JsonWriter writer;
    write_node(writer, value);
    return writer.take();
}

std::string dialog_args_text(std::string_view fault)
{
    return "invalid args `options` for command `plugin:dialog|open`: " + std::string(fault);
}

// Both fields are required: {"name":"Images","extensions":["png","jpg"]} is accepted, and the same
// object without `extensions` fails with "missing field". Other members are ignored. One extension
// that is not a string fails the whole filter.
Result<DialogFilter> read_filter(const JsonNode& value)
{
    if (!value.is_object())
        return fail(invalid_type_text(value, "a dialog filter"));
    DialogFilter filter;
    const JsonNode* name = value.find("name");
    if (!name || !name->is_string())
        return fail(name ? invalid_type_text(*name, "a string") : "missing field `name`");
    filter.name = name->text;
    const JsonNode* extensions = value.find("extensions");
    if (!extensions || !extensions->is_array())
        return fail(extensions ? invalid_type_text(*extensions, "a sequence") : "missing field `extensions`");
    for (const auto& extension : extensions->items) {
        if (!extension.is_string())
            return fail(invalid_type_text(extension, "a string"));
        filter.extensions.push_back(extension.text);
    }
    return filter;
}

// The window a window operation names: its `label` must be this window's. The drag-region
// marker's double press may send none, as it always acts on the window it came from.
Result<void> check_window_label(const PageRequest& request, std::string_view own_label, bool label_optional)
{
    const JsonNode* label = request.args.find("label");
    // A missing label is forgiven only for the optional case; a label that is present is checked
    // in both cases, so a wrong one is refused even there.
    if (!label) {
        if (label_optional)
            return {};
        return fail("command " + request.cmd + " missing required key label");
    }
    if (!label->is_string())
        return fail("invalid args `label` for command `" + request.cmd + "`: " + invalid_type_text(*label, "a string"));
    if (label->text != own_label)
        return fail("window not found: " + label->text);
    return {};
}

}  // namespace

// Only `cmd` is required. The checks run from the outside in, so the failure text names the first
// thing that is wrong, and unknown members of the envelope are ignored.
Result<PageRequest> parse_page_request(std::string_view json)
{
    if (json.empty())
        return fail("malformed bridge message: the posted value has no JSON form");
    auto document = parse_json_document(json);
    if (!document)
        return fail("malformed bridge message: " + document.error_text());
    const JsonNode& root = *document;
    if (!root.is_object())
        return fail("malformed bridge message: expected an object {id, cmd, args}");
    const JsonNode* cmd = root.find("cmd");
    if (!cmd || !cmd->is_string() || cmd->text.empty())
        return fail("malformed bridge message: `cmd` must be a non-empty string");
    const JsonNode* args = root.find("args");
    // Null counts as no arguments and becomes an empty object below, so the code after this can
    // look up members without checking the kind. A list such as [1] is refused.
    if (args && !args->is_object() && !args->is_null())
        return fail("malformed bridge message: `args` must be an object");
    // The id may be any JSON value and is written back as compact text: 7 stays 7, and "7" keeps
    // its quotes. PageBridge uses it in trace lines only; the reply envelope does not carry it.
    const JsonNode* id = root.find("id");
    PageRequest request{
        .id_json = id ? compact_json(*id) : "null",
        .cmd = cmd->text,
        .args = args && args->is_object() ? *args : JsonNode{.kind = JsonNode::Kind::Object},
    };
    return request;
}

std::string reply_envelope(const PageReply& reply)
{
    JsonWriter writer;
    writer.begin_object().key("ok").boolean(reply.ok);
    // The value goes in raw, so value_json must already be one complete JSON value. Empty text
    // becomes null, as a key without a value would break the envelope. The error is plain text and
    // is escaped as a string.
    if (reply.ok)
        writer.key("value").raw(reply.value_json.empty() ? "null" : reply.value_json);
    else
        writer.key("error").string(reply.error);
    writer.end_object();
    return writer.take();
}

std::string foreign_origin_text()
{
    return "bridge calls are accepted only from the application's own content in the main frame";
}

std::string not_allowed_text(std::string_view key) { return std::string(key) + " not allowed for this window"; }

std::string not_served_text(std::string_view key) { return std::string(key) + " is not available in this application"; }

Result<OpenDialogOptions> read_open_dialog_options(const JsonNode& args)
{
    OpenDialogOptions options;
    const JsonNode* given = args.find("options");
    // Options left out or sent as null mean a dialog with the default settings.
    if (!given || given->is_null())
        return options;
    if (!given->is_object())
        return fail(dialog_args_text(invalid_type_text(*given, "dialog options")));
    // A missing or null member leaves the default untouched; any other kind than a boolean is an
    // error, so the text "true" is refused rather than converted.
    auto flag = [&](std::string_view key, bool& out) -> Result<void> {
        const JsonNode* value = given->find(key);
        if (!value || value->is_null())
            return {};
        if (!value->is_boolean())
            return fail(dialog_args_text(invalid_type_text(*value, "a boolean")));
        out = value->boolean;
        return {};
    };
    auto text = [&](std::string_view key, std::optional<std::string>& out) -> Result<void> {
        const JsonNode* value = given->find(key);
        if (!value || value->is_null())
            return {};
        if (!value->is_string())
            return fail(dialog_args_text(invalid_type_text(*value, "a string")));
        out = value->text;
        return {};
    };
    // All four members are read while the list is built, before the loop looks at the first
    // result. With several faults the page hears of the first in this order: a bad `directory` is
    // reported before a bad `title`.
    for (auto result : {flag("directory", options.directory), flag("multiple", options.multiple),
                        text("title", options.title), text("defaultPath", options.default_path)}) {
        if (!result)
            return result.error();
    }
    if (const JsonNode* filters = given->find("filters"); filters && !filters->is_null()) {
        if (!filters->is_array())
            return fail(dialog_args_text(invalid_type_text(*filters, "a sequence")));
        // Filters keep the page's order, and the first bad one fails the whole call, so no dialog
        // opens with part of its filters.
        for (const auto& item : filters->items) {
            auto filter = read_filter(item);
            if (!filter)
                return fail(dialog_args_text(filter.error_text()));
            options.filters.push_back(std::move(*filter));
        }
    }
    return options;
}

std::string open_dialog_result_json(const std::optional<std::vector<std::string>>& paths, bool multiple)
{
    // An empty list is answered like a cancelled dialog.
    if (!paths || paths->empty())
        return "null";
    JsonWriter writer;
    // The shape follows what the page asked for, not how many paths came back: one path "/a" is
    // answered as "/a" without `multiple`, and as ["/a"] with it.
    if (!multiple)
        return writer.string(paths->front()).take();
    writer.begin_array();
    for (const auto& path : *paths)
        writer.string(path);
    return writer.end_array().take();
}

void PageBridge::handle(PageMessage message, PageReplySender reply)
{
    // Both conditions must hold, and they are checked before the JSON is parsed, so a foreign
    // frame learns nothing about how its message was read.
    if (message.origin != parts_.own_origin || !message.main_frame) {
        if (parts_.trace)
            parts_.trace("refused origin " + message.origin);
        reply(reply_envelope(refusal(foreign_origin_text())));
        return;
    }
    auto request = parse_page_request(message.json);
    if (!request) {
        if (parts_.trace)
            parts_.trace("refused " + request.error_text());
        reply(reply_envelope(refusal(request.error_text())));
        return;
    }
    if (parts_.trace)
        parts_.trace("call " + request->id_json + " " + request->cmd);

    // Shared by the answer, which may come from any thread.
    auto answer = [reply = std::move(reply), trace = parts_.trace, id = request->id_json](PageReply page_reply) {
        // Built once so that the trace and the page get the same text; the trace has to come
        // first, as the envelope is moved into the reply.
        std::string envelope = reply_envelope(page_reply);
        if (trace)
            trace("reply " + id + " " + envelope);
        reply(std::move(envelope));
    };

    // A command with this prefix never reaches the program's runner, even when it turns out to be
    // refused or unknown.
    if (request->cmd.starts_with(plugin_prefix)) {
        run_framework_operation(*request, std::move(answer));
        return;
    }
    parts_.run_command(request->cmd, with_page_member_order(std::move(request->args)), std::move(answer));
}

void PageBridge::run_framework_operation(const PageRequest& request, std::function<void(PageReply)> answer)
{
    const std::string& key = request.cmd;
    // Checked before label and options, so a command that is not permitted gets the same refusal
    // whatever its arguments are.
    if (!parts_.permissions.is_allowed(key, parts_.window_label, ExecutionContext::Local)) {
        answer(refusal(not_allowed_text(key)));
        return;
    }
    if (key.starts_with("plugin:window|")) {
        bool label_optional = key == "plugin:window|internal_toggle_maximize";
        if (auto named = check_window_label(request, parts_.window_label, label_optional); !named) {
            answer(refusal(named.error_text()));
            return;
        }
    }
    MainWindow& window = parts_.window;
    if (key == "plugin:window|minimize")
        answer(from_result(window.minimize()));
    else if (key == "plugin:window|toggle_maximize" || key == "plugin:window|internal_toggle_maximize")
        answer(from_result(window.toggle_maximize()));
    else if (key == "plugin:window|close")
        answer(from_result(window.request_close()));
    else if (key == "plugin:window|start_dragging")
        answer(from_result(window.start_dragging()));
    else if (key == "plugin:dialog|open") {
        auto options = read_open_dialog_options(request.args);
        if (!options) {
            answer(refusal(options.error_text()));
            return;
        }
        // Taken out before the options are moved into the call; the callback needs it to choose
        // between one path and a list.
        bool multiple = options->multiple;
        // The callback holds its own copy of the answer function, so it does not depend on this
        // call's locals when the dialog closes.
        parts_.dialogs.open(std::move(*options), [answer, multiple](std::optional<std::vector<std::string>> paths) {
            answer(PageReply{.ok = true, .value_json = open_dialog_result_json(paths, multiple)});
        });
    } else {
        // Being permitted does not mean being served: "plugin:event|listen" is in the permission
        // list but ends here, while an unlisted command was already refused above.
        answer(refusal(not_served_text(key)));
    }
}

}  // namespace dravin
