#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace mirevan::shell {

// The answer channel of one bridge message. It answers once; dropped without
// an answer it rejects the call, so that no page waits for ever. Main thread
// only.
class PageReply {
public:
    PageReply() = default;
    // Takes references of its own.
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
    PageReply(PageReply&&) noexcept = default;
    PageReply& operator=(PageReply&& other) noexcept;
    ~PageReply();

    void send(Result<Json> const& result);

private:
    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };
    std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> m_reply;
    GObjectPtr<JSCContext> m_context;
};

}
