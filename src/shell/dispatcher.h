#pragma once
// Routes the page's command calls to their bodies: five short synchronous commands run at once
// on the calling (main) thread, the other 33 as tasks on the runtime (the action history among
// them: it reads cache.json; and the settings and passphrase commands: they may ask the Secret
// Service's bus, which need not answer).

#include "common/json_document.h"
#include "shell/command_names.h"
#include "shell/command_table.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <string>

namespace dravin {

struct CommandReply {
    bool ok = false;
    std::string value_json;  // when ok: the result as compact JSON text
    std::string error;       // when not ok: the text the page's call is rejected with
};

// Called exactly once per call, from any thread.
using Responder = std::function<void(CommandReply)>;

struct CommandCall {
    std::string name;
    JsonNode args;  // an object, members in byte order of their keys
    Responder respond;
};

enum class CommandRuns { Sync, Task };
CommandRuns command_runs(CommandId id);

// The framework's texts.
std::string command_not_found_text(std::string_view name);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view fault);

class Dispatcher {
public:
    Dispatcher(CommandTable table, boost::asio::any_io_executor task_executor);
    // Running tasks refer to the table in place.
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Answers the call through its responder, or returns false without answering when the
    // name is none of the 38 (the caller then rejects it with command_not_found_text).
    bool invoke_dispatcher(CommandCall call);

private:
    void run_sync(CommandId id, CommandCall& call);
    CommandReply sync_reply(CommandId id, const CommandCall& call);
    void start_task(CommandId id, CommandCall call);

    CommandTable table_;
    boost::asio::any_io_executor task_executor_;
};

}  // namespace dravin
