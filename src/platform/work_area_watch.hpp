#pragma once

// Tells when the root window's _NET_WORKAREA changes (a panel or dock came,
// went or moved), so that the pet can keep to the part of the screen it may
// use.

#include <gdk/gdk.h>

#include <functional>

namespace mirevan::x11 {

class WorkAreaWatch {
public:
    // Watches the screen's root window; does nothing off X11. The callback
    // runs on the main thread, from the event loop.
    WorkAreaWatch(GdkScreen* screen, std::function<void()> changed);
    ~WorkAreaWatch();

    WorkAreaWatch(WorkAreaWatch const&) = delete;
    WorkAreaWatch& operator=(WorkAreaWatch const&) = delete;

private:
    static GdkFilterReturn filter_cb(GdkXEvent* native, GdkEvent* event, gpointer data);

    GdkWindow* m_root { nullptr };
    std::function<void()> m_changed;
};

}
