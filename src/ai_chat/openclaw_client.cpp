#include "ai_chat/openclaw_client.hpp"

#include "ai_chat/device_identity.hpp"
#include "ai_chat/openclaw_protocol.hpp"
#include "ai_chat/text.hpp"
#include "core/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

// GCC 12 takes the frame of a large Asio coroutine (aligned_alloc inside
// Asio's operator new, released by Asio's matching operator delete) for a
// mismatched pair. The warning is wrong; it can go with a GCC that no
// longer gives it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace mirevan::ai_chat {

namespace {

constexpr std::string_view label = "openclaw";

using Clock = std::chrono::steady_clock;

// The next frame of the gateway, or none at the end of the connection.
// Frames that carry no text (pings, binary) are passed over; each read
// waits at most the deadline anew.
Task<Result<std::optional<OpenclawFrame>>> next_frame(WsConnection& connection, std::chrono::milliseconds deadline)
{
    while (true) {
        auto read = co_await next_text(connection, deadline);
        if (!read)
            co_return std::move(read).take_error();
        if (read->kind == WsRead::Kind::End)
            co_return std::optional<OpenclawFrame>();
        if (read->text.empty())
            continue;
        auto frame = read_openclaw_frame(read->text);
        if (!frame)
            co_return make_error("openclaw response: " + frame.error());
        co_return std::optional<OpenclawFrame>(std::move(*frame));
    }
}

// The response with this id, whatever its outcome.
Task<Result<OpenclawResponseFrame>> await_response(WsConnection& connection, std::string id, std::chrono::milliseconds deadline)
{
    while (true) {
        auto frame = co_await next_frame(connection, deadline);
        if (!frame)
            co_return std::move(frame).take_error();
        if (!*frame)
            co_return make_error("missing openclaw response " + id);
        if (auto* response = std::get_if<OpenclawResponseFrame>(&**frame); response && response->id == id)
            co_return std::move(*response);
    }
}

Json const* error_object(OpenclawResponseFrame const& response) { return response.error ? &*response.error : nullptr; }

std::string const* string_at(Json const* value, std::string_view key)
{
    if (!value || !value->is_object())
        return nullptr;
    auto it = value->find(key);
    if (it == value->end() || !it->is_string())
        return nullptr;
    return &it->get_ref<std::string const&>();
}

// The nonce of the gateway's "connect.challenge" event.
Task<Result<std::string>> await_challenge(WsConnection& connection, std::chrono::milliseconds deadline)
{
    while (true) {
        auto frame = co_await next_frame(connection, deadline);
        if (!frame)
            co_return std::move(frame).take_error();
        if (!*frame)
            co_return make_error("missing openclaw connect.challenge");
        auto* event = std::get_if<OpenclawEventFrame>(&**frame);
        if (!event || event->event != "connect.challenge" || !event->payload)
            continue;
        if (auto const* nonce = string_at(&*event->payload, "nonce"))
            co_return *nonce;
        co_return make_error("missing openclaw connect.challenge nonce");
    }
}

struct SignIn {
    WsConnectionPtr connection;
    std::string error;
    // The gateway refused the sign-in for now ("gateway starting").
    bool retryable { false };
};

// Connects, answers the challenge with the signed device block and waits
// for the "connect" response.
Task<SignIn> sign_in(OpenclawConnection const& settings, std::optional<std::string> const& token, std::filesystem::path const& identity_path,
    OpenclawLimits const& limits)
{
    auto ws_limits = limits.ws;
    if (settings.launched)
        ws_limits.connect_window = std::max<std::chrono::milliseconds>(ws_limits.connect_window, openclaw_start_window);
    auto connection = co_await connect_ws(std::string(label), settings.endpoint, token, ws_limits);
    if (!connection)
        co_return SignIn { nullptr, connection.error() };
    auto nonce = co_await await_challenge(**connection, limits.handshake_read);
    if (!nonce)
        co_return SignIn { nullptr, nonce.error() };
    auto device = openclaw_device_auth(identity_path, token, *nonce);
    if (!device)
        co_return SignIn { nullptr, device.error() };
    // Built apart from the co_await: GCC 12 cannot keep string literals of
    // an awaiting expression in the coroutine frame.
    auto const request = openclaw_request("connect", "connect", openclaw_connect_params(token, *device));
    auto sent = co_await send_text(**connection, request);
    if (!sent)
        co_return SignIn { nullptr, sent.error() };
    // A gateway that refuses a device made anew to replace an unusable
    // identity is told about with the refusal.
    auto const with_notice = [&device](std::string error) {
        return device->replaced_notice ? error + " (" + *device->replaced_notice + ")" : error;
    };
    auto response = co_await await_response(**connection, std::string("connect"), limits.handshake_read);
    if (!response)
        co_return SignIn { nullptr, with_notice(response.error()) };
    if (!response->ok) {
        auto const* error = error_object(*response);
        bool retryable = error && error->is_object() && error->value("retryable", Json(false)) == Json(true);
        co_return SignIn { nullptr, with_notice(error_message(error, "openclaw request failed")), retryable };
    }
    co_return SignIn { std::move(*connection), {} };
}

// Tells on_starting of the first "starting" refusal, and of the end of
// the sign-in however it ends (the gateway is no longer waited for).
class StartingReport {
public:
    explicit StartingReport(std::function<void(bool)> const& report)
        : m_report(report)
    {
    }
    ~StartingReport()
    {
        if (m_report)
            m_report(false);
    }
    StartingReport(StartingReport const&) = delete;
    StartingReport& operator=(StartingReport const&) = delete;

    void refused()
    {
        if (!m_told && m_report)
            m_report(true);
        m_told = true;
    }

private:
    std::function<void(bool)> const& m_report;
    bool m_told { false };
};

// Signs in; while a gateway we launched runs and says it is starting, its
// refusal is tried again after a pause, until the question is withdrawn.
Task<Result<WsConnectionPtr>> sign_in_while_starting(OpenclawConnection const& connection, std::optional<std::string> const& token,
    std::filesystem::path const& identity_path, OpenclawLimits const& limits, WithdrawalPtr const& withdrawal)
{
    StartingReport report(connection.on_starting);
    while (true) {
        if (is_withdrawn(withdrawal))
            co_return make_error(std::string(withdrawn_text));
        auto signed_in = co_await sign_in(connection, token, identity_path, limits);
        if (signed_in.connection)
            co_return std::move(signed_in.connection);
        bool const starting = connection.launched && signed_in.retryable && (!connection.alive || connection.alive());
        if (!starting)
            co_return make_error(std::move(signed_in.error));
        report.refused();
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limits.start_retry_pause);
        OnWithdraw stop_pausing(withdrawal, [&timer] { timer.cancel(); });
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

// The outcome of the run by the "agent.wait" response: none to finish,
// else the failure text.
std::optional<std::string> wait_failure(OpenclawResponseFrame const& response)
{
    if (!response.ok)
        return error_message(error_object(response), "openclaw agent failed");
    auto const* status = response.payload ? string_at(&*response.payload, "status") : nullptr;
    if (!status || *status == "ok" || *status == "complete")
        return std::nullopt;
    if (*status == "error") {
        auto const* error = string_at(&*response.payload, "error");
        return error ? *error : std::string("openclaw agent failed");
    }
    if (*status == "timeout")
        return std::string("openclaw agent timed out waiting for response");
    return "openclaw agent finished with status " + *status;
}

// The "agent.wait" request for the run, with the slice's time limit.
GatewayJson wait_request(std::string const& run_id, std::chrono::milliseconds slice)
{
    return openclaw_request("wait", "agent.wait", GatewayJson { { "runId", run_id }, { "timeoutMs", slice.count() } });
}

// A wait that ended because its time limit passed, not the run.
bool wait_timed_out(OpenclawResponseFrame const& response)
{
    auto const* status = response.ok && response.payload ? string_at(&*response.payload, "status") : nullptr;
    return status && *status == "timeout";
}

// Asks the gateway to wait for the run, then follows the run until its
// final chat event, the end of a wait or the end of the connection; gives
// the text streamed. A wait whose time limit passed while the run goes on
// is asked again.
Task<Result<std::string>> follow_run(WsConnection& connection, std::string run_id, OnDelta const& on_delta, OpenclawLimits const& limits)
{
    // A wait's response may be the next frame only at the end of its slice:
    // the read limit is the longer one.
    auto const deadline = limits.event_read;
    auto const request = wait_request(run_id, limits.wait_slice);
    auto sent = co_await send_text(connection, request);
    if (!sent)
        co_return std::move(sent).take_error();
    auto wait_sent = Clock::now();
    OpenclawStreamState stream;
    while (true) {
        auto frame = co_await next_frame(connection, deadline);
        if (!frame)
            co_return std::move(frame).take_error();
        if (!*frame)
            co_return std::move(stream.text);
        if (auto* event = std::get_if<OpenclawEventFrame>(&**frame)) {
            if (event->event != "chat" || !event->payload)
                continue;
            auto const* run = string_at(&*event->payload, "runId");
            if (!run || *run != run_id)
                continue;
            auto delta = stream.ingest(*event->payload);
            if (!delta)
                co_return std::move(delta).take_error();
            if (*delta)
                emit_optional_delta(**delta, on_delta);
            if (stream.final_seen)
                co_return std::move(stream.text);
            continue;
        }
        auto* response = std::get_if<OpenclawResponseFrame>(&**frame);
        if (!response || response->id != "wait")
            continue;
        // A gateway that gives up at once, rather than at the end of the
        // slice, is not asked again and again.
        if (wait_timed_out(*response) && Clock::now() - wait_sent >= limits.wait_slice / 2) {
            sent = co_await send_text(connection, request);
            wait_sent = Clock::now();
            if (!sent)
                co_return std::move(sent).take_error();
            continue;
        }
        if (auto failure = wait_failure(*response))
            co_return make_error(std::move(*failure));
        co_return std::move(stream.text);
    }
}

}

Task<Result<Json>> read_openclaw_response(WsConnection& connection, std::string id, std::chrono::milliseconds deadline)
{
    auto response = co_await await_response(connection, std::move(id), deadline);
    if (!response)
        co_return std::move(response).take_error();
    if (!response->ok)
        co_return make_error(error_message(error_object(*response), "openclaw request failed"));
    co_return response->payload ? std::move(*response->payload) : Json::object();
}

Task<Result<std::string>> ask_openclaw(OpenclawConnection connection, std::filesystem::path state_dir, std::string message,
    std::optional<AiChatImage> image, OnDelta on_delta, OpenclawLimits limits, WithdrawalPtr withdrawal)
{
    // The gateway checks the signature against the token exactly as it is
    // sent, so the one trimmed value is both signed and sent.
    auto const token = optional_trimmed(connection.token);
    auto const identity_path = state_dir / openclaw_device_file_name;

    auto signed_in = co_await sign_in_while_starting(connection, token, identity_path, limits, withdrawal);
    if (!signed_in)
        co_return std::move(signed_in).take_error();
    // Shared with the abort of a withdrawn question, which may still be
    // writing when this ends.
    std::shared_ptr<WsConnection> const shared_ws(std::move(*signed_in));
    auto& ws = *shared_ws;
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));

    auto const session_key = "mirevan:" + random_uuid_v4();
    auto const idempotency_key = "mirevan-" + random_uuid_v4();
    // The run is known once "chat.send" is answered; before that, the
    // abort names the session alone.
    auto run_known = std::make_shared<std::optional<std::string>>();
    auto const executor = co_await boost::asio::this_coro::executor;
    auto const abort_run = [shared_ws, session_key, run_known, executor] {
        GatewayJson params { { "sessionKey", session_key } };
        if (*run_known)
            params["runId"] = **run_known;
        auto abort = [](std::shared_ptr<WsConnection> connection, GatewayJson request) -> Task<void> {
            (void)co_await send_text(*connection, request);
            close_ws_now(*connection);
        };
        boost::asio::co_spawn(executor, abort(shared_ws, openclaw_request("abort", "chat.abort", std::move(params))),
            boost::asio::detached);
    };
    auto const chat_request = openclaw_request("chat", "chat.send", openclaw_chat_params(session_key, idempotency_key, message, image));
    OnWithdraw abort_on_withdraw(withdrawal, abort_run);
    auto sent = co_await send_text(ws, chat_request);
    if (!sent)
        co_return std::move(sent).take_error();
    auto chat = co_await read_openclaw_response(ws, std::string("chat"), limits.handshake_read);
    if (!chat)
        co_return std::move(chat).take_error();

    // A gateway may answer at once instead of starting a run.
    if (auto const* text = string_at(&*chat, "text")) {
        emit_optional_delta(*text, on_delta);
        co_return non_empty_answer(*text, label);
    }

    auto const* run = string_at(&*chat, "runId");
    std::string const run_id = run ? *run : idempotency_key;
    *run_known = run_id;
    auto streamed = co_await follow_run(ws, run_id, on_delta, limits);
    if (!streamed)
        co_return std::move(streamed).take_error();
    if (!text::is_blank(*streamed))
        co_return std::move(*streamed);

    auto const history_request = openclaw_request("history", "chat.history", GatewayJson { { "sessionKey", session_key }, { "limit", 8 } });
    sent = co_await send_text(ws, history_request);
    if (!sent)
        co_return std::move(sent).take_error();
    auto history = co_await read_openclaw_response(ws, std::string("history"), limits.history_read);
    if (!history)
        co_return std::move(history).take_error();
    auto answer = latest_openclaw_assistant_text(*history);
    if (!answer)
        co_return make_error("empty openclaw response");
    emit_optional_delta(*answer, on_delta);
    co_return std::move(*answer);
}

}
