#pragma once

// The road of one question: settings, state folder, image, prompt, the
// selected provider, and the "ai-chat-token" events of the streaming form.

#include "ai_chat/cli.hpp"
#include "ai_chat/config.hpp"
#include "ai_chat/image.hpp"
#include "ai_chat/withdrawal.hpp"
#include "core/app_handle.hpp"
#include "core/event_names.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace mirevan::ai_chat {

inline constexpr std::string_view token_event_name = events::ai_chat_token;
// Sent to every window while a question waits for a runtime this program
// launched, and when that wait ends: {provider, status, statusMessage},
// the words of the settings view.
inline constexpr std::string_view runtime_status_event_name = events::ai_runtime_status;

// {provider, answer}
Json ai_chat_reply_json(AiProvider provider, std::string const& answer);
// {requestId, provider, begin, delta, done}
Json ai_chat_token_event_json(std::string const& request_id, AiProvider provider, bool begin, std::string const& delta, bool done);

// The provider step of both question commands: a command-line provider runs
// its tool once; a runtime provider goes through the runtime registry and
// its runtime client.
// A runtime this program launched that refuses the question because it is
// still starting is asked again while its process runs; the pages hear
// that it is starting until it takes the question. A withdrawn question
// goes no further.
Task<Result<std::string>> ask_configured_provider(AppHandle& app, AiProvider provider, ProviderConfig config, std::filesystem::path state_dir,
    std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta, WithdrawalPtr withdrawal = nullptr);

struct QuestionArgs {
    std::string message;
    std::optional<std::string> image_data_url;
    std::optional<std::string> image_path;
    // Set for the streaming form: the events carry it.
    std::optional<std::string> request_id;
    // The id the asker withdraws the question by (withdraw_question): the
    // one `ask_ai_chat` was given, else the streaming form's request id.
    std::optional<std::string> withdraw_id;
};

// The asker gave up on the question with this id: it is withdrawn (not
// sent when it has not been sent yet, its agent process ended, its runtime
// run aborted where the runtime allows) and ends with withdrawn_text.
// Whether a question with that id was being asked.
bool withdraw_question(AppHandle& app, std::string const& id);

// Runs the whole pipeline; returns the AiChatReply or the first failing
// step's error text unchanged. With a request id it broadcasts the begin
// event once the prompt is built, a delta event per piece of answer and,
// only after an answer, the done event.
// A coroutine on the async runtime's event loop: waiting for the agent
// holds no thread.
Task<Result<Json>> ask_question(AppHandle& app, QuestionArgs args);

}
