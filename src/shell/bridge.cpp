#include "shell/bridge.hpp"

#include "desktop/surface_hooks.hpp"
#include "ipc/args.hpp"
#include "ipc/router.hpp"
#include "shell/application.hpp"
#include "shell/bridge_script.hpp"
#include "shell/callback_guard.hpp"
#include "shell/web_window.hpp"

#include <atomic>
#include <cstring>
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

Bridge::~Bridge() { g_signal_handlers_disconnect_by_data(m_content_manager.get(), this); }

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
        if (!jsc_value_is_string(value)) {
            answer.send(make_error("malformed bridge message: not a string"));
            return TRUE;
        }
        GCharPtr text(jsc_value_to_string(value));
        auto size = text ? std::strlen(text.get()) : 0;
        if (size > ipc::main_thread_args_bytes)
            self->receive_large(std::move(text), size, std::move(answer));
        else
            self->receive(text ? std::string_view(text.get(), size) : std::string_view(), std::move(answer));
        return TRUE;
    });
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
    act(decoded, std::move(reply));
}

void Bridge::receive_large(GCharPtr text, std::size_t size, PageReply reply)
{
    // An upload of many megabytes takes the parser a while: the main thread
    // goes on drawing meanwhile. Only the call number crosses threads.
    auto call = next_call_number();
    m_waiting.emplace(call, std::move(reply));
    auto& app = m_app;
    auto label = m_window.label();
    auto owned = std::make_shared<GCharPtr>(std::move(text));
    app.async_runtime().spawn([&app, label, call, owned, size, limits = m_limits] {
        auto message = std::make_shared<Result<ipc::BridgeMessage>>(ipc::decode_bridge_message(std::string_view(owned->get(), size), limits));
        owned->reset();
        auto delivered = app.run_on_main([&app, label, call, message] {
            if (auto* window = app.web_window(label))
                window->bridge().decoded(call, *message);
        });
        if (!delivered)
            g_debug("could not act on a message: the event loop has ended");
    });
}

void Bridge::decoded(std::uint64_t call, Result<ipc::BridgeMessage>& message)
{
    auto it = m_waiting.find(call);
    if (it == m_waiting.end())
        return;
    auto reply = std::move(it->second);
    m_waiting.erase(it);
    act(message, std::move(reply));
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
