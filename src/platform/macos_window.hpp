#pragma once

// Floating-panel behaviour of the pet and auxiliary windows, on X11/EWMH.
// The names are the ones the rest of the program uses for these operations;
// what they do here:
//   - a panel floats above normal windows (_NET_WM_STATE_ABOVE), is on every
//     desktop (sticky), stays out of the taskbar, the pager and window cycling,
//     and does not take the keyboard when shown or clicked (WM_HINTS input
//     false, no focus on map);
//   - focus_for_keyboard lets the window take the keyboard and activates it
//     as a pager would, which window managers honour past their
//     focus-stealing prevention;
//   - restore_nonactivating makes it refuse the keyboard again.
// Every function must be called on the main thread.

#include "core/result.hpp"

#include <gtk/gtk.h>

namespace mirevan::macos_window {

enum class PanelLevel {
    // The pet window.
    Floating = 3,
    // Auxiliary windows: above the pet.
    ModalPanel = 8,
};

void configure_nonactivating_panel(GtkWindow* window, PanelLevel level);
Result<void> configure_pal_panel(GtkWindow* window);
Result<void> configure_menu_panel(GtkWindow* window);
Result<void> focus_for_keyboard(GtkWindow* window);
Result<void> restore_nonactivating(GtkWindow* window);
Result<void> order_front_without_activation(GtkWindow* window);

}
