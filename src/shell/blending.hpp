#pragma once

#include <gtk/gtk.h>

namespace mirevan::shell {

// Whether a widget's window can show half-transparent pixels over what lies
// below: only with a compositing manager running and a visual with alpha.
// A window that cannot is shaped to what it draws, and draws it solid.
inline bool window_blends(GtkWidget* widget)
{
    auto* toplevel = gtk_widget_get_toplevel(widget);
    if (!gdk_screen_is_composited(gtk_widget_get_screen(toplevel)))
        return false;
    auto* visual = gtk_widget_get_visual(toplevel);
    return visual && gdk_visual_get_depth(visual) == 32;
}

}
