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

}
