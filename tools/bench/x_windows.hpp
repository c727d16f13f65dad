// Small X11 helpers the benchmark tools share.

#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

namespace bench {

// Windows vanish or are not viewable yet while the tools look: such
// requests fail and are simply tried again or skipped.
inline int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0;
}

// A window's title: _NET_WM_NAME, else WM_NAME; empty when it has none.
inline std::string window_title(Display* display, Window window)
{
    Atom const net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom const utf8_string = XInternAtom(display, "UTF8_STRING", False);
    for (auto [property, type] : { std::pair { net_wm_name, utf8_string }, std::pair { XA_WM_NAME, Atom(AnyPropertyType) } }) {
        Atom actual_type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 256, False, type, &actual_type, &format, &count,
                &remaining, &data)
                == Success
            && data) {
            std::string title(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!title.empty())
                return title;
        }
    }
    return {};
}

// The client window with the title, searched below `parent`: the window
// manager's frames hold the clients one or two levels down. None when no
// window has it.
inline Window find_window(Display* display, Window parent, std::string const& title, int depth)
{
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        if (window_title(display, children[i]) == title)
            found = children[i];
        else if (depth > 0)
            found = find_window(display, children[i], title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

}
