#include "platform/rendering_environment.hpp"

#include <X11/Xlib.h>
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace mirevan::x11 {

namespace {

// True when the machine has a DRM render node (a GPU the web process could
// draw with).
bool has_gpu_render_node()
{
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir)
        return false;
    bool found = false;
    while (char const* name = g_dir_read_name(dir)) {
        if (std::strncmp(name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

// True when a compositing manager runs on the display's default screen (it
// owns the _NET_WM_CM_S<screen> selection).
bool compositor_running()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    auto selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    bool running = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
    XCloseDisplay(display);
    return running;
}

}

void set_rendering_environment()
{
    // Without a GPU WebKit renders through Mesa's software rasteriser, whose
    // thread pool wakes on every frame: rasterising on the calling thread
    // halves the cost of an idle pet.
    setenv("LP_NUM_THREADS", "0", 0);
    // With no GPU render node at all, WebKit rasterises the page on the CPU
    // instead of through software GL. Under a compositor the frames still
    // travel through WebKit's buffer renderer (shared memory without a GPU):
    // its older non-composited path, taken when that renderer is turned off,
    // lays each update over the previous one, so a see-through window keeps
    // every earlier sprite frame. Without a compositor that older path is
    // the one that works: windows are shaped to what they show, so nothing
    // old shows, and the buffer renderer leaves parts of a shaped window
    // unpainted (black).
    if (!has_gpu_render_node()) {
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
        if (!compositor_running())
            setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
}

}
