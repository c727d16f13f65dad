/*
 * Keeps the set of held key codes: a press whose code is already there is a repeat, dropped only
 * while steering.
 */
#include "desktop/key_repeats.hpp"

namespace mirevan::desktop {

bool KeyRepeats::press(unsigned keycode, bool steering)
{
    // The key is noted even when not steering, so steering that starts later still knows it as
    // held.
    bool const repeat = !m_held.insert(keycode).second;
    return repeat && steering;
}

bool KeyRepeats::drops_repeat(unsigned keycode, bool steering) const
{
    return steering && m_held.contains(keycode);
}

void KeyRepeats::release(unsigned keycode) { m_held.erase(keycode); }

void KeyRepeats::focus_lost() { m_held.clear(); }

}
