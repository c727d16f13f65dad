#include "platform/macos_window.hpp"

#include "platform/x11_window.hpp"

#include <gdk/gdkx.h>

namespace mirevan::macos_window {

namespace {

// The same text whichever platform layer is underneath, so that callers and
// pages see one message for a window without a native window.
constexpr char const* native_window_unavailable = "NSWindow unavailable";

Result<void> require_native(GtkWindow* window)
{
    if (!window)
        return make_error(native_window_unavailable);
    if (!gtk_widget_get_realized(GTK_WIDGET(window)))
        gtk_widget_realize(GTK_WIDGET(window));
    if (!x11::is_x11_window(window))
        return make_error(native_window_unavailable);
    return {};
}

}

void configure_nonactivating_panel(GtkWindow* window, PanelLevel level)
{
    // Non-activating: the window manager neither focuses it when it maps nor
    // when it is clicked; pages that need the keyboard ask explicitly.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    // On every desktop, out of the taskbar, the pager and window cycling.
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    // The window is hidden, never destroyed, when the user closes it; that
    // is the window owners' delete-event handler.
    if (level == PanelLevel::ModalPanel)
        x11::raise_window(window);
}

Result<void> configure_pal_panel(GtkWindow* window)
{
    MIREVAN_TRY(require_native(window));
    configure_nonactivating_panel(window, PanelLevel::Floating);
    return {};
}

Result<void> configure_menu_panel(GtkWindow* window)
{
    MIREVAN_TRY(require_native(window));
    configure_nonactivating_panel(window, PanelLevel::ModalPanel);
    return {};
}

// The window that had the keyboard before a panel took it, given back when
// the panel becomes non-activating again.
constexpr char const* previous_active_key = "mirevan-previous-active-window";

Result<void> focus_for_keyboard(GtkWindow* window)
{
    MIREVAN_TRY(require_native(window));
    auto previous = x11::active_window(window);
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (previous != 0 && gdk_window && previous != gdk_x11_window_get_xid(gdk_window))
        g_object_set_data(G_OBJECT(window), previous_active_key, reinterpret_cast<gpointer>(previous));
    gtk_window_set_accept_focus(window, TRUE);
    x11::raise_window(window);
    x11::activate_window(window);
    return {};
}

Result<void> restore_nonactivating(GtkWindow* window)
{
    MIREVAN_TRY(require_native(window));
    gtk_window_set_accept_focus(window, FALSE);
    // X11 does not take the keyboard away from a window that stops accepting
    // it: hand it back to the window that had it before.
    auto previous = reinterpret_cast<unsigned long>(g_object_steal_data(G_OBJECT(window), previous_active_key));
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (previous != 0 && gdk_window && x11::active_window(window) == gdk_x11_window_get_xid(gdk_window))
        x11::activate_window_id(window, previous);
    return {};
}

Result<void> order_front_without_activation(GtkWindow* window)
{
    MIREVAN_TRY(require_native(window));
    x11::raise_window(window);
    return {};
}

}
