#pragma once

// The pet window's key presses that need not reach its page. While the
// shell carries the steered pet between the page's decisions, the
// auto-repeat of a held key (20 to 30 presses a second) changes nothing the
// page decides, yet each one wakes the page and its web process. Only a
// press of a key already held, seen since the window last took the focus,
// is dropped: the page, which forgets the held keys when the window loses
// the focus, learns of a key still held from its first repeat after that.

#include <set>

namespace mirevan::desktop {

class KeyRepeats {
public:
    // A key went down; answers whether its press is dropped. `steering`:
    // whether the shell carries the steered pet now.
    bool press(unsigned keycode, bool steering);
    // Whether a press the display marks as its auto-repeat is dropped
    // before the toolkit sees it (the key held, the pet steered); one that
    // is not goes on to `press`.
    bool drops_repeat(unsigned keycode, bool steering) const;
    void release(unsigned keycode);
    // The window lost the focus: no key counts as held any more.
    void focus_lost();

private:
    std::set<unsigned> m_held;
};

}
