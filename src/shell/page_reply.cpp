/*
 * Settles a page's call with a JSON envelope: send() empties the reply before it answers, so the
 * first of an explicit answer, a move over the object and its destruction is the one that counts.
 */
#include "shell/page_reply.hpp"

#include "ipc/bridge_message.hpp"

namespace mirevan::shell {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply))
    , m_context(GObjectPtr<JSCContext>::retain(context))
{
}

PageReply& PageReply::operator=(PageReply&& other) noexcept
{
    if (this != &other) {
        if (m_reply)
            send(make_error("request dropped without an answer"));
        m_reply = std::move(other.m_reply);
        m_context = std::move(other.m_context);
    }
    return *this;
}

PageReply::~PageReply()
{
    if (m_reply)
        send(make_error("request dropped without an answer"));
}

void PageReply::send(Result<Json> const& result)
{
    if (!m_reply)
        return;
    auto reply = std::move(m_reply);
    auto context = std::move(m_context);
    std::string envelope;
    // The destructor and the noexcept move assignment come through here, and an exception leaving
    // either would end the program.
    try {
        envelope = ipc::reply_envelope(result);
    } catch (...) {
        envelope = R"({"ok":false,"error":"the answer could not be written"})";
    }
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
}

}
