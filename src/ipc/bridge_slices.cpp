#include "ipc/bridge_slices.hpp"

namespace mirevan::ipc {

std::size_t utf16_units(std::string_view text)
{
    std::size_t units = 0;
    for (unsigned char byte : text) {
        // Every character starts with a byte that is not 10xxxxxx; one of
        // four bytes (11110xxx) is a surrogate pair in UTF-16.
        if ((byte & 0xC0) != 0x80)
            ++units;
        if (byte >= 0xF0)
            ++units;
    }
    return units;
}

std::string SlicedText::join() &&
{
    if (slices.size() == 1)
        return std::move(slices.front());
    std::size_t size = 0;
    for (auto const& slice : slices)
        size += slice.size();
    std::string text;
    text.reserve(size);
    for (auto& slice : slices) {
        text += slice;
        slice = std::string();
    }
    slices.clear();
    return text;
}

Result<std::optional<SlicedText>> SliceJoiner::add(BridgeSlice slice, BridgeLimits const& limits)
{
    auto refuse = [this](std::string reason) -> Result<std::optional<SlicedText>> {
        m_joining.reset();
        return make_error("malformed bridge message: " + reason);
    };
    auto const units = utf16_units(slice.text);
    if (units == 0 || units > bridge_slice_units)
        return refuse("a slice must hold 1 to " + std::to_string(bridge_slice_units) + " characters");
    if (slice.at == 0) {
        m_joining.reset();
        // Every UTF-16 unit is at least one byte of UTF-8: the declared
        // length alone may say the message is too large.
        if (auto refused = refuse_unread(slice.text, slice.length, limits))
            return std::move(*refused);
        // Only the bridge script slices a message, and it writes each as
        // an object that starts with its kind.
        if (!slice.text.starts_with(R"({"kind":)"))
            return refuse("a sliced message must begin with its kind");
        m_joining = Joining { slice.stream, slice.length, 0, 0, {} };
    } else if (!m_joining || m_joining->stream != slice.stream || m_joining->received != slice.at || m_joining->length != slice.length) {
        return refuse("a slice out of order");
    }
    auto& joining = *m_joining;
    if (units > joining.length - joining.received)
        return refuse("a slice past the message's length");
    // What was received so far and this slice, before the slice is kept.
    // Kept as it came: appended to one text, the main thread would copy
    // the whole of it each time that text grew.
    auto const& head = joining.text.slices.empty() ? slice.text : joining.text.slices.front();
    if (auto refused = refuse_unread(head, joining.bytes + slice.text.size(), limits)) {
        m_joining.reset();
        return std::move(*refused);
    }
    joining.bytes += slice.text.size();
    joining.received += units;
    joining.text.slices.push_back(std::move(slice.text));
    if (joining.received < joining.length)
        return std::optional<SlicedText>();
    auto text = std::move(joining.text);
    m_joining.reset();
    return std::optional<SlicedText>(std::move(text));
}

void SliceJoiner::drop() { m_joining.reset(); }

}
