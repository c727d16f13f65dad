/*
 * Maps keysyms to shortcut modifiers and turns button and motion input into named pointer events.
 * Held modifiers are kept as sets of keycodes, and the left button as a flag that decides whether
 * a release or a motion is reported.
 */
#include "desktop/global_input.hpp"

namespace mirevan::desktop {

std::optional<ShortcutModifier> modifier_for_keysym(std::uint32_t value)
{
    switch (value) {
    case keysym::control_l:
    case keysym::control_r:
        return ShortcutModifier::Control;
    // Either Alt key stands for Command.
    case keysym::alt_l:
    case keysym::alt_r:
        return ShortcutModifier::Command;
    default:
        return std::nullopt;
    }
}

std::set<std::uint32_t>& HeldModifierKeys::keys(ShortcutModifier modifier)
{
    return modifier == ShortcutModifier::Control ? m_control : m_command;
}

bool HeldModifierKeys::press(ShortcutModifier modifier, std::uint32_t keycode)
{
    // A set counts a repeated press of one keycode once, so a single release clears it.
    keys(modifier).insert(keycode);
    return true;
}

bool HeldModifierKeys::release(ShortcutModifier modifier, std::uint32_t keycode)
{
    auto& set = keys(modifier);
    set.erase(keycode);
    // With both Control keys down, the first release still returns true, the second false.
    return !set.empty();
}

bool HeldModifierKeys::held(ShortcutModifier modifier) const
{
    return !(modifier == ShortcutModifier::Control ? m_control : m_command).empty();
}

std::optional<std::string_view> PointerTracker::button_press(std::uint32_t button)
{
    if (button == left_button) {
        // A second press before the release yields no event.
        if (m_left_down)
            return std::nullopt;
        m_left_down = true;
        return "left-down";
    }
    if (button == right_button)
        return "right-down";
    return std::nullopt;
}

std::optional<std::string_view> PointerTracker::button_release(std::uint32_t button)
{
    // A release with no press recorded is dropped, so each "left-up" follows a "left-down".
    if (button != left_button || !m_left_down)
        return std::nullopt;
    m_left_down = false;
    return "left-up";
}

std::optional<std::string_view> PointerTracker::motion()
{
    if (!m_left_down)
        return std::nullopt;
    return "left-dragged";
}

}
