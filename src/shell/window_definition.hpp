#pragma once

#include <string>

namespace mirevan::shell {

// How the shell creates one window and its page.
struct WindowDefinition {
    std::string label;
    std::string page; // e.g. "index.html", served from app://localhost/
    std::string title;
    int width { 800 };
    int height { 600 };
    bool visible { true };
    bool focus_at_creation { true };
    bool transparent { false };
    // A see-through window whose page draws a panel with corners of this
    // radius filling the window; without a compositor the window is shaped
    // to that outline (0: not a rounded panel).
    int corner_radius { 0 };
    bool decorations { true };
    bool always_on_top { false };
    bool skip_taskbar { false };
    bool resizable { true };
};

// The pet window, the only window the shell creates by itself.
WindowDefinition pet_window_definition();

}
