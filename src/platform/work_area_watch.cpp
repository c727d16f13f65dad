#include "platform/work_area_watch.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <exception>

namespace mirevan::x11 {

WorkAreaWatch::WorkAreaWatch(GdkScreen* screen, std::function<void()> changed)
    : m_changed(std::move(changed))
{
    auto* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
    if (!root || !GDK_IS_X11_WINDOW(root))
        return;
    m_root = root;
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, filter_cb, this);
}

WorkAreaWatch::~WorkAreaWatch()
{
    if (m_root)
        gdk_window_remove_filter(m_root, filter_cb, this);
}

GdkFilterReturn WorkAreaWatch::filter_cb(GdkXEvent* native, GdkEvent*, gpointer data)
{
    auto* event = static_cast<XEvent*>(native);
    if (event->type != PropertyNotify)
        return GDK_FILTER_CONTINUE;
    static Atom const workarea = XInternAtom(event->xproperty.display, "_NET_WORKAREA", False);
    if (event->xproperty.atom != workarea)
        return GDK_FILTER_CONTINUE;
    try {
        static_cast<WorkAreaWatch*>(data)->m_changed();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "warning: a work area change failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "warning: a work area change failed\n");
    }
    return GDK_FILTER_CONTINUE;
}

}
