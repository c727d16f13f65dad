#pragma once

#include "ipc/bridge_message.hpp"
#include "shell/file_dialog.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/page_reply.hpp"

#include <cstdint>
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
    // A large message is decoded on the async runtime's pool; its reply
    // waits here, and the decoded message comes back to act on.
    void receive_large(GCharPtr text, std::size_t size, PageReply reply);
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
    void decoded(std::uint64_t call, Result<ipc::BridgeMessage>& message);
    void act(Result<ipc::BridgeMessage>& message, PageReply reply);

    Application& m_app;
    WebWindow& m_window;
    ipc::BridgeLimits m_limits;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    // Command calls waiting for their answer, by call number. Only numbers
    // cross threads; the replies stay here, on the main thread.
    std::unordered_map<std::uint64_t, PageReply> m_waiting;
    FileDialogs m_dialogs;
};

}
