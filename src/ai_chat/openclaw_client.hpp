#pragma once

// The OpenClaw gateway client: one question over one WebSocket connection.
// The gateway challenges, the client signs in as an operator device, sends
// the question to a new chat session with "chat.send", asks the agent to
// finish with "agent.wait" (again while the run goes on) while following
// the run's streamed "chat" events, and falls back to the session's history when nothing streamed.

#include "ai_chat/async.hpp"
#include "ai_chat/image.hpp"
#include "ai_chat/websocket.hpp"
#include "ai_chat/withdrawal.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mirevan::ai_chat {

// The "agent.wait" time limit the gateway is given.
inline constexpr int openclaw_wait_timeout_ms = 60000;

struct OpenclawLimits {
    // Each frame while waiting for the challenge and the "connect" and
    // "chat.send" responses.
    std::chrono::milliseconds handshake_read { std::chrono::seconds(8) };
    // Each frame while following the run; longer than a wait slice, whose
    // response comes at its end.
    std::chrono::milliseconds event_read { std::chrono::seconds(65) };
    // The time limit each "agent.wait" gives the gateway. A wait that ends
    // with the run still going is asked again, so a run may take longer.
    std::chrono::milliseconds wait_slice { std::chrono::milliseconds(openclaw_wait_timeout_ms) };
    // The "chat.history" response.
    std::chrono::milliseconds history_read { std::chrono::seconds(60) };
    // Between two sign-in attempts while a gateway we launched is starting.
    std::chrono::milliseconds start_retry_pause { std::chrono::milliseconds(500) };
    WsLimits ws;
};

struct OpenclawConnection {
    std::string endpoint;
    // The gateway token as configured or found in OpenClaw's own file.
    std::optional<std::string> token;
    // This program launched the gateway. While its process runs (`alive`;
    // taken as running without it), a sign-in answered with a retryable
    // error (the gateway is still starting) is tried again, however long
    // the start takes on a busy machine: the asker's own limit ends the
    // wait, by withdrawing the question.
    bool launched { false };
    std::function<bool()> alive;
    // Told of the first "starting" refusal (true) and of the end of the
    // sign-in, however it ended (false).
    std::function<void(bool)> on_starting;
};

// How long a connection to a gateway we launched may be refused: its port
// was open a moment ago, and it may reopen it while it starts.
inline constexpr std::chrono::seconds openclaw_start_window { 30 };

// Asks the question; gives the answer text or an error text. Pieces of the
// answer go to on_delta as they arrive. A question withdrawn before
// "chat.send" is never sent; after it, its run is aborted ("chat.abort"
// for the session and run) and the connection closed.
Task<Result<std::string>> ask_openclaw(OpenclawConnection connection, std::filesystem::path state_dir, std::string message,
    std::optional<AiChatImage> image, OnDelta on_delta, OpenclawLimits limits = {}, WithdrawalPtr withdrawal = nullptr);

// Reads frames until the response with this id: its payload (an empty
// object without one), or its error's message ("openclaw request failed"
// without one). Requests, events and other responses are skipped.
Task<Result<Json>> read_openclaw_response(WsConnection& connection, std::string id, std::chrono::milliseconds deadline);

}
