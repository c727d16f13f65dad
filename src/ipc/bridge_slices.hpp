#pragma once

// A large bridge message arrives as slices the bridge script posts one after
// another, so that WebKit takes each from the page in a few milliseconds and
// the main loop runs between them. Each slice is [stream, at, length, text]:
// the page's number for the message, where the slice starts and the
// message's whole length (both in UTF-16 units), and the slice's text.

#include "core/result.hpp"
#include "ipc/bridge_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::ipc {

// The longest slice the bridge script sends and the shell takes, in UTF-16
// units: the shell copies one out of the script engine in about a
// millisecond. A message longer than this is sent in slices.
inline constexpr std::size_t bridge_slice_units = 64 * 1024;

// The UTF-16 units of a UTF-8 text (two for a character past U+FFFF).
std::size_t utf16_units(std::string_view text);

// A joined message as the slices it came in: joined into one text off the
// main thread, where copying many megabytes does not hold it.
struct SlicedText {
    std::vector<std::string> slices;
    std::string join() &&;
};

struct BridgeSlice {
    std::uint64_t stream;
    std::uint64_t at;
    std::uint64_t length;
    std::string text;
};

// Joins one page's sliced message: one at a time, its slices in order. Every
// slice is judged before its text is kept: a message whose declared length
// or joined text passes what its command (named at its start) or any message
// takes is refused, and so is a slice out of order, too long, or past the
// declared length. A refused slice drops the message being joined; a first
// slice drops any message left unfinished.
class SliceJoiner {
public:
    // nullopt while more slices are to come; the whole text with the last.
    Result<std::optional<SlicedText>> add(BridgeSlice slice, BridgeLimits const& limits);
    // Forgets the message being joined.
    void drop();
    bool joining() const { return m_joining.has_value(); }

private:
    struct Joining {
        std::uint64_t stream;
        std::uint64_t length;
        std::uint64_t received;
        std::size_t bytes;
        SlicedText text;
    };
    std::optional<Joining> m_joining;
};

}
