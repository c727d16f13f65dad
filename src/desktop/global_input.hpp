#pragma once

// The pure half of the global input listener: which keys count as which
// modifier, which of them are down, and which pointer events the pet page
// hears. The X11 listener feeds raw key and button events in.

#include "desktop/shortcut_tracker.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace mirevan::desktop {

// X keysyms of the watched keys (values from the X protocol's keysym table).
namespace keysym {
inline constexpr std::uint32_t control_l = 0xffe3;
inline constexpr std::uint32_t control_r = 0xffe4;
inline constexpr std::uint32_t alt_l = 0xffe9;
inline constexpr std::uint32_t alt_r = 0xffea;
}

// Control_L and Control_R drive the Control modifier; Alt_L and Alt_R stand
// for the Command key. AltGr (ISO_Level3_Shift), Meta, Super and every other
// key are not watched.
std::optional<ShortcutModifier> modifier_for_keysym(std::uint32_t keysym);

// Which keys of each modifier are down. Raw events can repeat a release that
// never had its press (synthetic input does), so a modifier counts as held
// while any of its keys is down, by key code.
class HeldModifierKeys {
public:
    // Answers whether the modifier is held after the event.
    bool press(ShortcutModifier modifier, std::uint32_t keycode);
    bool release(ShortcutModifier modifier, std::uint32_t keycode);
    bool held(ShortcutModifier modifier) const;

private:
    std::set<std::uint32_t>& keys(ShortcutModifier modifier);
    std::set<std::uint32_t> m_control;
    std::set<std::uint32_t> m_command;
};

// Global pointer events for the pet page: "left-down", "left-up",
// "right-down" and "left-dragged" (motion while the left button is down).
class PointerTracker {
public:
    static constexpr std::uint32_t left_button = 1;
    static constexpr std::uint32_t right_button = 3;

    std::optional<std::string_view> button_press(std::uint32_t button);
    std::optional<std::string_view> button_release(std::uint32_t button);
    std::optional<std::string_view> motion();

    bool left_down() const { return m_left_down; }

private:
    bool m_left_down { false };
};

}
