#pragma once

#include "ipc/bridge_message.hpp"
#include "shell/file_dialog.hpp"
#include "shell/page_reply.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace mirevan::shell {

class Application;
class WebWindow;

// The script bridge of one window: decodes what its page sends and acts on
// it, and answers each message once. Main thread only.
class Bridge {
public:
    Bridge(Application& app, WebWindow& window);

    void receive(std::string_view text, PageReply reply);

private:
    void invoke(ipc::InvokeMessage message, PageReply reply);
    void emit(ipc::EmitMessage const& message, PageReply reply);
    // Answers a command call once its result is back on the main thread.
    void answer(std::uint64_t call, Result<Json> const& result);

    Application& m_app;
    WebWindow& m_window;
    ipc::BridgeLimits m_limits;
    // Command calls waiting for their answer, by call number. Only numbers
    // cross threads; the replies stay here, on the main thread.
    std::unordered_map<std::uint64_t, PageReply> m_waiting;
    FileDialogs m_dialogs;
};

}
