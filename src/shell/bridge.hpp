#pragma once

#include "ipc/bridge_message.hpp"
#include "ipc/bridge_slices.hpp"
#include "shell/file_dialog.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/page_reply.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mirevan::shell {

class Application;
class WebWindow;

// The script bridge of one window: the user-content manager that injects the
// bridge script and receives the page's messages, which it decodes, acts on
// and answers once each; and the events it hands to the page. Main thread
// only.
class Bridge {
public:
    // Made before the window's web view, which takes the content manager.
    Bridge(Application& app, WebWindow& window);
    ~Bridge();
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;

    WebKitUserContentManager* content_manager() const { return m_content_manager.get(); }

    void receive(std::string_view text, PageReply reply);
    // A large message: refused before it is copied when its size alone
    // says so; else copied out of the script engine a slice at a time on
    // idle turns of the main loop and decoded on the async runtime's pool.
    // Its reply waits here, and the decoded message comes back to act on.
    void receive_large(JSCValue* value, std::size_t length, PageReply reply);
    // One slice of a message the bridge script sent in slices,
    // [stream, at, length, text]: acknowledged at once while more are to
    // come; the last one's reply is the joined message's answer.
    void receive_slice(JSCValue* value, PageReply reply);
    // Hands an event message to the page's listeners.
    void deliver_event(std::string const& message_json);

private:
    static gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    bool page_is_ours() const;
    void invoke(ipc::InvokeMessage message, PageReply reply);
    void emit(ipc::EmitMessage const& message, PageReply reply);
    // Answers a command call once its result is back on the main thread.
    void answer(std::uint64_t call, Result<Json> const& result);
    // Acts on a message decoded off the main thread, with its waiting reply.
    void decoded(std::uint64_t call, Result<ipc::BridgeMessage> message);
    void act(Result<ipc::BridgeMessage>& message, PageReply reply);
    // Acts on the messages at the front of the queue that are decoded, a
    // few milliseconds a turn of the main loop.
    void act_in_order();
    static gboolean act_in_order_cb(gpointer data);

    // The script helpers that measure and slice a string without copying it,
    // made in the context the page's messages come from.
    struct StringHelpers {
        GObjectPtr<JSCContext> context;
        GObjectPtr<JSCValue> length;
        GObjectPtr<JSCValue> slice_end;
        GObjectPtr<JSCValue> slice;
    };
    StringHelpers const* string_helpers(JSCContext* context);
    std::size_t string_length(JSCValue* value);
    // The UTF-8 text of value.slice(start, end), end moved back off a
    // surrogate pair's first half; sets `end`.
    std::optional<std::string> string_slice(JSCValue* value, std::size_t start, std::size_t count, std::size_t& end);

    // A large message being copied out of the script engine.
    struct Copy {
        std::uint64_t call;
        GObjectPtr<JSCValue> value;
        std::size_t length;
        std::size_t copied { 0 };
        std::string text;
    };
    static gboolean copy_step_cb(gpointer data);
    bool copy_step();
    void decode_on_pool(std::uint64_t call, std::string text);
    void decode_on_pool(std::uint64_t call, ipc::SlicedText text);
    // Drops a sliced message the page stopped sending or left behind.
    static gboolean stale_slices_cb(gpointer data);
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data);

    Application& m_app;
    WebWindow& m_window;
    ipc::BridgeLimits m_limits;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    // Command calls waiting for their answer, by call number. Only numbers
    // cross threads; the replies stay here, on the main thread.
    std::unordered_map<std::uint64_t, PageReply> m_waiting;
    // Messages acted on in the order the page sent them: a large one is
    // copied and decoded first, and the commands and events behind it wait
    // here until it is acted on. Window requests (shape, drag, hide,
    // dialog) do not wait.
    struct Queued {
        std::uint64_t call;
        std::optional<Result<ipc::BridgeMessage>> message;
        PageReply reply;
    };
    std::deque<Queued> m_queue;
    std::deque<Copy> m_copies;
    guint m_copy_source { 0 };
    std::optional<StringHelpers> m_helpers;
    ipc::SliceJoiner m_joiner;
    std::chrono::steady_clock::time_point m_last_slice;
    guint m_stale_source { 0 };
    guint m_act_source { 0 };
    gulong m_load_handler { 0 };
    FileDialogs m_dialogs;
};

}
