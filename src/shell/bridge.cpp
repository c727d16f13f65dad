#include "shell/bridge.hpp"

#include "desktop/surface_hooks.hpp"
#include "ipc/args.hpp"
#include "ipc/router.hpp"
#include "shell/application.hpp"
#include "shell/bridge_script.hpp"
#include "shell/callback_guard.hpp"
#include "shell/web_window.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

namespace mirevan::shell {

namespace {

// Call numbers are unique in the process, so that an answer can never reach
// a later window that took the same label.
std::uint64_t next_call_number()
{
    static std::atomic<std::uint64_t> counter { 0 };
    return ++counter;
}

template<typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// A message up to this many UTF-16 units (at most three times as many bytes
// of UTF-8) is copied and decoded at once; a longer one is measured first,
// copied in slices and decoded on the pool.
constexpr std::size_t small_message_units = 64 * 1024;
// The slices a large message is copied in, and how long the main thread
// copies before it lets other work run.
constexpr std::size_t copy_slice_units = 1024 * 1024;
constexpr auto copy_turn = std::chrono::milliseconds(8);
// Enough of a message's start to hold an invoke's command name.
constexpr std::size_t head_units = 160;
// A sliced message whose page sends no slice for this long is dropped.
constexpr auto stale_slices = std::chrono::seconds(30);

// A whole number a page sent, exactly as a double holds it.
std::optional<std::uint64_t> whole_number(JSCValue* value)
{
    if (!value || !jsc_value_is_number(value))
        return std::nullopt;
    double number = jsc_value_to_double(value);
    if (!(number >= 0 && number <= 9007199254740992.0) || number != static_cast<double>(static_cast<std::uint64_t>(number)))
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

// A command or an event waits for the messages the page sent before it;
// a request about the window itself does not.
bool waits_its_turn(Result<ipc::BridgeMessage> const& message)
{
    return message && (std::holds_alternative<ipc::InvokeMessage>(*message) || std::holds_alternative<ipc::EmitMessage>(*message));
}

}

Bridge::Bridge(Application& app, WebWindow& window)
    : m_app(app)
    , m_window(window)
    , m_limits(ipc::default_bridge_limits(app.command_table()))
    , m_content_manager(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new()))
{
    auto script = bridge_script(window.label(), app.command_table());
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_add_script(m_content_manager.get(), user_script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content_manager.get(), bridge_handler_name, nullptr);
    g_signal_connect(m_content_manager.get(), "script-message-with-reply-received::mirevan", G_CALLBACK(script_message_cb), this);
}

Bridge::~Bridge()
{
    g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
    if (m_copy_source)
        g_source_remove(m_copy_source);
    if (m_stale_source)
        g_source_remove(m_stale_source);
    if (m_act_source)
        g_source_remove(m_act_source);
    if (m_load_handler)
        g_signal_handler_disconnect(m_window.web_view(), m_load_handler);
}

bool Bridge::page_is_ours() const
{
    char const* uri = webkit_web_view_get_uri(m_window.web_view());
    return uri && std::string_view(uri).starts_with("app://localhost/");
}

gboolean Bridge::script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    return guarded("a bridge message", gboolean(TRUE), [&]() -> gboolean {
        auto* self = static_cast<Bridge*>(data);
        if (!self->page_is_ours()) {
            g_debug("dropped a bridge message from a page that is not the application's");
            return FALSE;
        }
        PageReply answer(reply, jsc_value_get_context(value));
        if (jsc_value_is_array(value)) {
            self->receive_slice(value, std::move(answer));
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            answer.send(make_error("malformed bridge message: not a string"));
            return TRUE;
        }
        // The length is known without copying the text: a large message is
        // judged by it before any of it is copied.
        auto length = self->string_length(value);
        if (length > small_message_units) {
            self->receive_large(value, length, std::move(answer));
            return TRUE;
        }
        GCharPtr text(jsc_value_to_string(value));
        auto size = text ? std::strlen(text.get()) : 0;
        self->receive(text ? std::string_view(text.get(), size) : std::string_view(), std::move(answer));
        return TRUE;
    });
}

Bridge::StringHelpers const* Bridge::string_helpers(JSCContext* context)
{
    if (m_helpers && m_helpers->context.get() == context)
        return &*m_helpers;
    m_helpers.reset();
    auto make = [context](char const* code) { return GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, code, -1)); };
    StringHelpers helpers {
        GObjectPtr<JSCContext>::retain(context),
        make("(function (s) { return s.length; })"),
        // Never between the halves of a surrogate pair.
        make("(function (s, start, count) { var end = Math.min(s.length, start + count);"
             " if (end < s.length && end > start + 1) { var c = s.charCodeAt(end - 1); if (c >= 0xD800 && c <= 0xDBFF) end -= 1; }"
             " return end; })"),
        make("(function (s, start, end) { return s.slice(start, end); })"),
    };
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    for (auto const* helper : { &helpers.length, &helpers.slice_end, &helpers.slice }) {
        if (!*helper || !jsc_value_is_function(helper->get()))
            return nullptr;
    }
    m_helpers = std::move(helpers);
    return &*m_helpers;
}

std::size_t Bridge::string_length(JSCValue* value)
{
    auto* context = jsc_value_get_context(value);
    auto const* helpers = string_helpers(context);
    // Without the helper the message is taken as small: copied at once.
    if (!helpers)
        return 0;
    auto length = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(helpers->length.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        return 0;
    }
    return length && jsc_value_is_number(length.get()) ? static_cast<std::size_t>(jsc_value_to_double(length.get())) : 0;
}

std::optional<std::string> Bridge::string_slice(JSCValue* value, std::size_t start, std::size_t count, std::size_t& end)
{
    auto* context = jsc_value_get_context(value);
    auto const* helpers = string_helpers(context);
    if (!helpers)
        return std::nullopt;
    auto ending = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(helpers->slice_end.get(), JSC_TYPE_VALUE, value, G_TYPE_DOUBLE,
        static_cast<double>(start), G_TYPE_DOUBLE, static_cast<double>(count), G_TYPE_NONE));
    if (jsc_context_get_exception(context) || !ending || !jsc_value_is_number(ending.get())) {
        jsc_context_clear_exception(context);
        return std::nullopt;
    }
    end = static_cast<std::size_t>(jsc_value_to_double(ending.get()));
    auto slice = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(helpers->slice.get(), JSC_TYPE_VALUE, value, G_TYPE_DOUBLE,
        static_cast<double>(start), G_TYPE_DOUBLE, static_cast<double>(end), G_TYPE_NONE));
    if (jsc_context_get_exception(context) || !slice || !jsc_value_is_string(slice.get())) {
        jsc_context_clear_exception(context);
        return std::nullopt;
    }
    GCharPtr text(jsc_value_to_string(slice.get()));
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

void Bridge::deliver_event(std::string const& message_json)
{
    // The message is passed as an argument, never pasted into the script.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "message", "s", message_json.c_str());
    webkit_web_view_call_async_javascript_function(m_window.web_view(),
        "if (window.__mirevanDispatch) window.__mirevanDispatch(message);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Bridge::receive(std::string_view text, PageReply reply)
{
    auto decoded = ipc::decode_bridge_message(text, m_limits);
    if (!m_queue.empty() && waits_its_turn(decoded)) {
        m_queue.push_back(Queued { next_call_number(), std::move(decoded), std::move(reply) });
        return;
    }
    act(decoded, std::move(reply));
}

void Bridge::receive_large(JSCValue* value, std::size_t length, PageReply reply)
{
    // Every UTF-16 unit is at least one byte of UTF-8: a message whose
    // length alone passes its command's limit (named at its start, as the
    // bridge script writes it) or any message's is refused uncopied.
    std::size_t head_end = 0;
    auto head = string_slice(value, 0, head_units, head_end);
    if (!head) {
        reply.send(make_error("malformed bridge message: the message could not be read"));
        return;
    }
    if (auto refused = ipc::refuse_unread(*head, length, m_limits)) {
        reply.send(std::move(*refused));
        return;
    }
    auto call = next_call_number();
    m_queue.push_back(Queued { call, std::nullopt, std::move(reply) });
    Copy copy { call, GObjectPtr<JSCValue>::retain(value), length };
    copy.text.reserve(length);
    m_copies.push_back(std::move(copy));
    if (!m_copy_source)
        m_copy_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, copy_step_cb, this, nullptr);
}

void Bridge::receive_slice(JSCValue* value, PageReply reply)
{
    auto element = [value](unsigned index) { return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, index)); };
    auto stream = element(0);
    auto at = element(1);
    auto length = element(2);
    auto text = element(3);
    auto stream_number = whole_number(stream.get());
    auto at_number = whole_number(at.get());
    auto length_number = whole_number(length.get());
    // The slice's length is known before it is copied: one longer than the
    // bridge script sends is refused unread.
    if (!stream_number || !at_number || !length_number || !text || !jsc_value_is_string(text.get())
        || string_length(text.get()) > ipc::bridge_slice_units) {
        m_joiner.drop();
        reply.send(make_error("malformed bridge message: a slice must be [stream, at, length, text] of at most "
            + std::to_string(ipc::bridge_slice_units) + " characters"));
        return;
    }
    GCharPtr copied(jsc_value_to_string(text.get()));
    if (!copied) {
        m_joiner.drop();
        reply.send(make_error("malformed bridge message: the message could not be read"));
        return;
    }
    auto joined = m_joiner.add({ *stream_number, *at_number, *length_number, std::string(copied.get()) }, m_limits);
    copied.reset();
    if (!joined) {
        reply.send(make_error(joined.error()));
        return;
    }
    if (!*joined) {
        // More to come: the page sends more as its slices are acknowledged.
        // A page that stops, or goes, leaves nothing held.
        m_last_slice = std::chrono::steady_clock::now();
        if (!m_stale_source)
            m_stale_source = g_timeout_add_seconds(static_cast<guint>(stale_slices.count()), stale_slices_cb, this);
        if (!m_load_handler)
            m_load_handler = g_signal_connect(m_window.web_view(), "load-changed", G_CALLBACK(load_changed_cb), this);
        reply.send(Json(nullptr));
        return;
    }
    // The whole message: joined and decoded on the pool, acted on in its
    // turn.
    auto call = next_call_number();
    m_queue.push_back(Queued { call, std::nullopt, std::move(reply) });
    decode_on_pool(call, std::move(**joined));
}

gboolean Bridge::stale_slices_cb(gpointer data)
{
    auto* self = static_cast<Bridge*>(data);
    if (self->m_joiner.joining() && std::chrono::steady_clock::now() - self->m_last_slice < stale_slices)
        return G_SOURCE_CONTINUE;
    if (self->m_joiner.joining())
        g_debug("dropped a sliced bridge message whose page stopped sending it");
    self->m_joiner.drop();
    self->m_stale_source = 0;
    return G_SOURCE_REMOVE;
}

void Bridge::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    // The page that sent it is gone.
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<Bridge*>(data)->m_joiner.drop();
}

gboolean Bridge::copy_step_cb(gpointer data)
{
    auto* self = static_cast<Bridge*>(data);
    return guarded("copying a large bridge message", gboolean(FALSE), [&]() -> gboolean {
        if (self->copy_step())
            return G_SOURCE_CONTINUE;
        self->m_copy_source = 0;
        return G_SOURCE_REMOVE;
    });
}

bool Bridge::copy_step()
{
    // Slices for a few milliseconds, then the main loop runs other work.
    auto const until = std::chrono::steady_clock::now() + copy_turn;
    while (!m_copies.empty() && std::chrono::steady_clock::now() < until) {
        auto& copy = m_copies.front();
        std::size_t end = 0;
        auto slice = string_slice(copy.value.get(), copy.copied, copy_slice_units, end);
        std::optional<Error> refused;
        if (!slice || end <= copy.copied) {
            refused = make_error("malformed bridge message: the message could not be read");
        } else {
            copy.text += *slice;
            copy.copied = end;
            // UTF-8 may be longer than the length said: the limits hold for
            // what was copied so far.
            refused = ipc::refuse_unread(copy.text, copy.text.size(), m_limits);
        }
        if (refused) {
            auto call = copy.call;
            m_copies.pop_front();
            decoded(call, std::move(*refused));
            continue;
        }
        if (copy.copied < copy.length)
            continue;
        auto call = copy.call;
        auto text = std::move(copy.text);
        m_copies.pop_front();
        decode_on_pool(call, std::move(text));
    }
    return !m_copies.empty();
}

void Bridge::decode_on_pool(std::uint64_t call, std::string text)
{
    decode_on_pool(call, ipc::SlicedText { { std::move(text) } });
}

void Bridge::decode_on_pool(std::uint64_t call, ipc::SlicedText text)
{
    // A message of many megabytes takes the parser a while: the main thread
    // goes on drawing meanwhile. Only the call number crosses threads.
    auto& app = m_app;
    auto label = m_window.label();
    auto owned = std::make_shared<ipc::SlicedText>(std::move(text));
    app.async_runtime().spawn([&app, label, call, owned, limits = m_limits] {
        auto joined = std::move(*owned).join();
        auto message = std::make_shared<Result<ipc::BridgeMessage>>(ipc::decode_bridge_message(joined, limits));
        joined = std::string();
        auto delivered = app.run_on_main([&app, label, call, message] {
            if (auto* window = app.web_window(label))
                window->bridge().decoded(call, std::move(*message));
        });
        if (!delivered)
            g_debug("could not act on a message: the event loop has ended");
    });
}

void Bridge::decoded(std::uint64_t call, Result<ipc::BridgeMessage> message)
{
    for (auto& queued : m_queue) {
        if (queued.call == call) {
            queued.message = std::move(message);
            break;
        }
    }
    act_in_order();
}

void Bridge::act_in_order()
{
    // The commands that waited behind a large message run a few
    // milliseconds a turn, not back to back, and other work runs between.
    auto const until = std::chrono::steady_clock::now() + copy_turn;
    while (!m_queue.empty() && m_queue.front().message) {
        if (std::chrono::steady_clock::now() >= until) {
            if (!m_act_source)
                m_act_source = g_idle_add_full(G_PRIORITY_DEFAULT, act_in_order_cb, this, nullptr);
            return;
        }
        auto queued = std::move(m_queue.front());
        m_queue.pop_front();
        act(*queued.message, std::move(queued.reply));
    }
}

gboolean Bridge::act_in_order_cb(gpointer data)
{
    auto* self = static_cast<Bridge*>(data);
    self->m_act_source = 0;
    guarded("acting on bridge messages", [&] { self->act_in_order(); });
    return G_SOURCE_REMOVE;
}

void Bridge::act(Result<ipc::BridgeMessage>& decoded, PageReply reply)
{
    if (!decoded) {
        reply.send(make_error(decoded.error()));
        return;
    }
    std::visit(Overloaded {
                   [&](ipc::InvokeMessage& message) { invoke(std::move(message), std::move(reply)); },
                   [&](ipc::EmitMessage& message) { emit(message, std::move(reply)); },
                   [&](ipc::DragMessage&) {
                       m_window.start_dragging();
                       reply.send(Json(nullptr));
                   },
                   [&](ipc::HideMessage&) {
                       // Through the surface manager, so that it knows the
                       // window is hidden; only auxiliary windows can do this.
                       auto hidden = desktop::hide_surface_window(m_app, m_window.label());
                       reply.send(hidden ? Result<Json>(Json(nullptr)) : Result<Json>(std::move(hidden).take_error()));
                   },
                   [&](ipc::ShapeMessage& message) { reply.send(m_window.apply_shape(message)); },
                   [&](ipc::DialogMessage& message) {
                       if (!m_app.dialogs_enabled()) {
                           reply.send(make_error("dialogs are not available"));
                           return;
                       }
                       m_dialogs.open(m_window.gtk_window(), message, std::move(reply));
                   },
               },
        *decoded);
}

void Bridge::invoke(ipc::InvokeMessage message, PageReply reply)
{
    ipc::CommandRequest request;
    request.name = std::move(message.command);
    request.args_json = std::move(message.args_json);
    request.raw_bytes_payload = message.bytes_payload;
    request.window_label = m_window.label();
    auto call = next_call_number();
    m_waiting.emplace(call, std::move(reply));
    // The answer may come from the async runtime; the page is answered on
    // the main thread, by this window if it still exists.
    auto& app = m_app;
    auto label = m_window.label();
    ipc::Responder responder([&app, label, call](ipc::CommandResult result) {
        auto delivered = app.run_on_main([&app, label, call, result = std::move(result)] {
            if (auto* window = app.web_window(label))
                window->bridge().answer(call, result);
        });
        if (!delivered)
            g_debug("could not answer a request: the event loop has ended");
    });
    m_app.dispatch_request(std::move(request), std::move(responder));
}

void Bridge::answer(std::uint64_t call, Result<Json> const& result)
{
    auto it = m_waiting.find(call);
    if (it == m_waiting.end())
        return;
    auto reply = std::move(it->second);
    m_waiting.erase(it);
    reply.send(result);
}

void Bridge::emit(ipc::EmitMessage const& message, PageReply reply)
{
    if (message.target) {
        auto sent = m_app.emit_to(*message.target, message.event, message.payload);
        reply.send(sent ? Result<Json>(Json(nullptr)) : Result<Json>(std::move(sent).take_error()));
        return;
    }
    m_app.emit(message.event, message.payload);
    reply.send(Json(nullptr));
}

}
