#include "ai_chat/commands.hpp"

#include "ai_chat/executables.hpp"
#include "ai_chat/question.hpp"
#include "ai_chat/settings.hpp"
#include "core/event_names.hpp"

namespace mirevan::ai_chat {

namespace {

using ipc::ArgSpec;
using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;

Result<std::any> read_patch_record(Json const& value)
{
    MIREVAN_TRY_ASSIGN(auto patch, read_ai_chat_config_patch(value));
    return std::any(std::move(patch));
}

Result<std::any> read_provider_record(Json const& value)
{
    MIREVAN_TRY_ASSIGN(auto provider, read_provider_argument(value));
    return std::any(provider);
}

CommandResult run_get_ai_chat_config(CommandCall& call) { return get_ai_chat_config(call.app); }

// Every window learns the saved settings, whichever window saved them (the
// settings page follows a provider chosen in the chat window or the
// composer).
constexpr std::string_view ai_chat_config_changed_event = events::ai_chat_config_changed;

CommandResult run_set_ai_chat_config(CommandCall& call)
{
    auto view = set_ai_chat_config(call.app, call.args.record<AiChatConfigPatch>(0));
    if (view)
        call.app.emit(ai_chat_config_changed_event, *view);
    return view;
}

CommandResult run_probe_ai_chat_provider(CommandCall& call)
{
    return probe_ai_chat_provider(call.args.record<AiProvider>(0), call.args.optional_text(1));
}

QuestionArgs ask_args(CommandCall& call)
{
    return { call.args.text(0), call.args.optional_text(1), call.args.optional_text(2), std::nullopt, call.args.optional_text(3) };
}

QuestionArgs ask_stream_args(CommandCall& call)
{
    return { call.args.text(0), call.args.optional_text(1), call.args.optional_text(2), call.args.text(3), std::nullopt };
}

// The questions run as coroutines on the async runtime's event loop; the
// plain handlers run the same coroutine on a loop of their own thread.
// (Arguments are named before co_await: GCC 12 may destroy a temporary
// inside a co_await expression twice.)
Task<CommandResult> await_ask_ai_chat(CommandCall& call)
{
    auto args = ask_args(call);
    co_return co_await ask_question(call.app, std::move(args));
}
Task<CommandResult> await_ask_ai_chat_stream(CommandCall& call)
{
    auto args = ask_stream_args(call);
    co_return co_await ask_question(call.app, std::move(args));
}
CommandResult run_ask_ai_chat(CommandCall& call) { return run_blocking(ask_question(call.app, ask_args(call))); }

// The asker gave up on a question (the pet's reply time limit): it is
// withdrawn. Null whether or not it was still being asked.
CommandResult run_cancel_ai_chat(CommandCall& call)
{
    (void)withdraw_question(call.app, call.args.text(0));
    return Json(nullptr);
}
CommandResult run_ask_ai_chat_stream(CommandCall& call) { return run_blocking(ask_question(call.app, ask_stream_args(call))); }

}

void register_ai_chat_commands(ipc::CommandTable& table)
{
    table.add({ .name = "get_ai_chat_config", .mode = CommandMode::Sync, .handler = run_get_ai_chat_config, .result = ai_chat_config_view_shape() });
    // A patch holds the providers' paths, addresses and tokens.
    table.add({ .name = "set_ai_chat_config", .mode = CommandMode::Sync, .args = { ArgSpec { .key = "patch", .type = ArgType::Record, .reader = read_patch_record, .shape = ai_chat_config_patch_shape() } },
        .handler = run_set_ai_chat_config, .max_args_bytes = 1024 * 1024, .result = ai_chat_config_view_shape() });
    table.add({ "probe_ai_chat_provider", CommandMode::Sync,
        { ArgSpec { .key = "provider", .type = ArgType::Record, .reader = read_provider_record, .shape = provider_id_shape() },
            ArgSpec { "customPath", ArgType::OptionalText } },
        run_probe_ai_chat_provider, {}, {}, ipc::default_max_args_bytes, {}, provider_probe_shape() });
    // "requestId" names the question for cancel_ai_chat.
    table.add({ "ask_ai_chat", CommandMode::Async,
        { ArgSpec { "message", ArgType::Text }, ArgSpec { "imageDataUrl", ArgType::OptionalText }, ArgSpec { "imagePath", ArgType::OptionalText },
            ArgSpec { "requestId", ArgType::OptionalText } },
        run_ask_ai_chat, {}, {}, std::numeric_limits<std::size_t>::max(), await_ask_ai_chat });
    table.add({ "cancel_ai_chat", CommandMode::Sync, { ArgSpec { "requestId", ArgType::Text } }, run_cancel_ai_chat });
    table.add({ "ask_ai_chat_stream", CommandMode::Async,
        { ArgSpec { "message", ArgType::Text }, ArgSpec { "imageDataUrl", ArgType::OptionalText }, ArgSpec { "imagePath", ArgType::OptionalText },
            ArgSpec { "requestId", ArgType::Text } },
        run_ask_ai_chat_stream, {}, {}, std::numeric_limits<std::size_t>::max(), await_ask_ai_chat_stream });
}

}
