/*
 * Turns a line of JSON into a command call and the command's reply into a line of JSON. A
 * non-blank line is counted as outstanding before it is parsed; a refusal answers it at once, an
 * accepted command through its respond callback, and answering takes it off the count. The echoed
 * id ties an answer to its request.
 */
#include "main/headless/line_protocol.h"

#include "common/json_writer.h"
#include "main/headless/headless_platform.h"

namespace dravin {
namespace {

// The request's id travels back as it came; anything but a number or a text becomes null.
std::string id_text(const JsonNode* id)
{
    if (!id)
        return "null";
    // The result is JSON text, ready to be inserted raw: a text id a7 comes back as "a7" with its
    // quotes.
    JsonWriter writer;
    switch (id->kind) {
    case JsonNode::Kind::String: writer.string(id->text); break;
    case JsonNode::Kind::Unsigned: writer.unsigned_integer(id->unsigned_value); break;
    case JsonNode::Kind::Signed: writer.signed_integer(id->signed_value); break;
    case JsonNode::Kind::Float: writer.f64(id->float_value); break;
    default: writer.null(); break;
    }
    return writer.take();
}

CommandReply refusal(std::string text) { return CommandReply{.ok = false, .error = std::move(text)}; }

}  // namespace

std::string answer_line(const std::string& id_json, const CommandReply& reply)
{
    JsonWriter writer;
    writer.begin_object().key("id").raw(id_json).key("ok").boolean(reply.ok);
    if (reply.ok)
        writer.key("value").raw(reply.value_json);
    else
        writer.key("error").string(reply.error);
    writer.end_object();
    return writer.take();
}

void LineProtocol::answer(const std::string& id_json, const CommandReply& reply)
{
    // Written before the count drops, so a count of zero means the answers are already out.
    writer_.write_line(answer_line(id_json, reply));
    {
        // Lowering the count under the lock keeps a waiter from missing the wake-up between its
        // test and its sleep.
        std::lock_guard guard(lock_);
        --outstanding_;
    }
    answered_.notify_all();
}

void LineProtocol::handle_line(std::string_view line)
{
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return;
    ++outstanding_;
    auto request = parse_json_document(line);
    if (!request) {
        answer("null", refusal("Запрос не является JSON: " + request.error_text()));
        return;
    }
    JsonNode page_view = with_page_member_order(std::move(*request));
    if (!page_view.is_object()) {
        answer("null", refusal("Запрос должен быть JSON-объектом"));
        return;
    }
    std::string id = id_text(page_view.find("id"));
    const JsonNode* cmd = page_view.find("cmd");
    if (!cmd || !cmd->is_string()) {
        answer(id, refusal("В запросе нет текстового поля cmd"));
        return;
    }
    const JsonNode* args = page_view.find("args");
    if (args && !args->is_object()) {
        answer(id, refusal("Поле args должно быть JSON-объектом"));
        return;
    }
    // The callback holds this object's address and its own copy of the id, so the protocol must
    // outlive every pending answer.
    CommandCall call{
        .name = cmd->text,
        .args = args ? *args : JsonNode{.kind = JsonNode::Kind::Object},
        .respond = [this, id](CommandReply reply) { answer(id, reply); },
    };
    // Copied because the call is moved away before the refusal needs the name.
    std::string name = call.name;
    if (!dispatcher_.invoke_dispatcher(std::move(call)))
        answer(id, refusal(command_not_found_text(name)));
}

void LineProtocol::wait_until_answered()
{
    std::unique_lock guard(lock_);
    answered_.wait(guard, [this] { return outstanding_.load() == 0; });
}

}  // namespace dravin
