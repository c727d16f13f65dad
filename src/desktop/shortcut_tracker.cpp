/*
 * Turns held and released observations of two modifiers into page events, with a separate tracker
 * for each. An observation first has to change the held state; a press then has to outlast the
 * debounce, and only then counts as a first or second tap.
 */
#include "desktop/shortcut_tracker.hpp"
#include "core/event_names.hpp"

namespace mirevan::desktop {

namespace {

// Time since `earlier`, never negative: a clock that seems to go backwards
// counts as no time passed.
ShortcutClock::duration elapsed_since(ShortcutClock::time_point earlier, ShortcutClock::time_point now)
{
    if (now < earlier)
        return ShortcutClock::duration::zero();
    return now - earlier;
}

}

std::vector<ShortcutEvent> ShortcutStates::handle(ShortcutModifier modifier, bool held, ShortcutClock::time_point now)
{
    bool const is_command = modifier == ShortcutModifier::Command;
    // Only the Command modifier reports its held state to the pages.
    bool const report_state = is_command;
    auto& tracker = is_command ? m_command : m_control;

    std::vector<ShortcutEvent> events;
    if (held == tracker.pressed)
        return events;
    // Updated even for a press the debounce then rejects, so the matching release is still seen as
    // a change.
    tracker.pressed = held;
    if (report_state)
        events.push_back({ std::string(mirevan::events::option_state), held });
    if (!held)
        return events;

    // A bounce leaves last_down_at alone, so the 70 ms run from the last accepted press.
    if (tracker.last_down_at && elapsed_since(*tracker.last_down_at, now) < shortcut_debounce)
        return events;
    tracker.last_down_at = now;

    if (tracker.first_tap_at && elapsed_since(*tracker.first_tap_at, now) <= double_tap_window) {
        // Cleared so a third tap starts a new pair: presses at 0, 200 and 400 ms fire once, at
        // 200.
        tracker.first_tap_at.reset();
        if (is_command) {
            events.push_back({ std::string(mirevan::events::play_toggle), nullptr });
            if (report_state)
                events.push_back({ std::string(mirevan::events::option_state), true });
        } else {
            events.push_back({ std::string(mirevan::events::control_double), nullptr });
        }
        return events;
    }
    tracker.first_tap_at = now;
    return events;
}

}
