#pragma once

// Double taps and held state of the two watched modifiers. On this desktop
// the Control keys drive the "control" tracker and the Alt keys play the part
// of the Command key (the "command" tracker). The trackers only see "held" or
// "released" per modifier; which physical keys are down is the listener's
// business. Pure: the clock is handed in with every call.

#include "core/json.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::desktop {

using ShortcutClock = std::chrono::steady_clock;

enum class ShortcutModifier {
    Control,
    Command,
};

// A key-down closer than this to the last accepted one is a bounce.
inline constexpr std::chrono::milliseconds shortcut_debounce { 70 };
// The second tap must come at most this long after the first.
inline constexpr std::chrono::milliseconds double_tap_window { 340 };

struct ShortcutKeyState {
    bool pressed { false };
    std::optional<ShortcutClock::time_point> last_down_at;
    std::optional<ShortcutClock::time_point> first_tap_at;
};

// One event for the pages, sent to every window.
struct ShortcutEvent {
    std::string name;
    Json payload;

    bool operator==(ShortcutEvent const&) const = default;
};

class ShortcutStates {
public:
    // Feeds one observation of a modifier: held or not, at `now`. Answers the
    // events to send, in order; nothing when the held state did not change.
    std::vector<ShortcutEvent> handle(ShortcutModifier modifier, bool held, ShortcutClock::time_point now);

    ShortcutKeyState const& control() const { return m_control; }
    ShortcutKeyState const& command() const { return m_command; }

private:
    ShortcutKeyState m_control;
    ShortcutKeyState m_command;
};

}
