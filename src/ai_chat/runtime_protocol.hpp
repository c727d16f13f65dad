#pragma once

// Questions to the agent runtimes over their WebSocket: the Vantorix
// client, the Hermes client (JSON-RPC through the gateway script), and the
// entry `ask_selected_provider` that prepares the message once and hands it
// to the selected runtime's client. Every question has its own connection.

#include "ai_chat/async.hpp"
#include "ai_chat/config.hpp"
#include "ai_chat/image.hpp"
#include "ai_chat/registry.hpp"
#include "ai_chat/websocket.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

// Put before the prompt when the provider's disableToolSkillCalls is on.
inline constexpr std::string_view tool_instruction = "禁止调用工具和技能，除了 web_search 和 web_fetch。";

struct RuntimeQuestionLimits {
    // Longest silence between two frames.
    std::chrono::milliseconds read_timeout { std::chrono::seconds(60) };
    WsLimits transport;
};

// Where one runtime question connects: the runtime's address and token.
struct RuntimeConnection {
    std::optional<std::string> endpoint;
    std::optional<std::string> token;
};

// One frame of a runtime read as JSON with the bounded reader (nesting and
// size limited, time linear in the text); the error is the reader's text.
Result<Json> read_runtime_frame(std::string_view text);

// The prompt, with the tool instruction and an empty line in front when
// tools are to be left alone.
std::string runtime_message_text(std::string const& prompt, bool disable_tool_skill_calls);

// The endpoint with "?" or "&", "session_id=" and the session id.
std::string vantorix_session_address(std::string const& endpoint, std::string_view session_id);
// The "message.send" frame.
nlohmann::json vantorix_message_frame(std::string_view id, std::string const& message, std::optional<AiChatImage> const& image);
// "/payload/content" of a message frame that is not a tool call or a
// thought, when not blank.
std::optional<std::string> vantorix_assistant_text(Json const& frame);

// The Hermes address with the token as a percent-encoded "token" query
// parameter (left unchanged when it already names one).
std::string hermes_address(std::string const& endpoint, std::string const& token);
// The text of a JSON-RPC error or an "error" event, trimmed, when not blank.
std::optional<std::string> hermes_error_message(Json const& message);
nlohmann::json hermes_submit_params(std::string const& session_id, std::string const& text, std::optional<AiChatImage> const& image);

// A withdrawn question is not sent when it has not gone out yet, and its
// connection is closed: the runtime sees the asker go. (Neither protocol
// has a way to stop a run.)
Task<Result<std::string>> ask_vantorix(RuntimeConnection connection, std::string message, std::optional<AiChatImage> image, OnDelta on_delta,
    RuntimeQuestionLimits limits = {}, WithdrawalPtr withdrawal = nullptr);
Task<Result<std::string>> ask_hermes(RuntimeConnection connection, std::string message, std::optional<AiChatImage> image, OnDelta on_delta,
    RuntimeQuestionLimits limits = {}, WithdrawalPtr withdrawal = nullptr);

// One question to the runtime of `provider` at `endpoint`.
Task<Result<std::string>> ask_selected_provider(RuntimeEndpoint endpoint, AiProvider provider, ProviderConfig config, std::filesystem::path state_dir,
    std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta, RuntimeQuestionLimits limits = {}, RuntimeQuestionContext context = {});

// The runtime client of the application: launches runtimes for real and
// asks them over WebSocket.
std::shared_ptr<RuntimeClient> make_runtime_client(RuntimeQuestionLimits limits = {});

}
