#pragma once

// The desktop's window list as EWMH describes it, read over XCB. Every
// request of a list goes out before the first reply is taken, so a list
// costs one round trip however many windows it holds. Replies carry their
// own errors: a window that vanishes while it is read only loses its
// record's fields, and no error reaches the connection's event queue (on
// GDK's connection, GDK would report it).
//
// The desktop layer reads on GDK's connection (main thread), the context
// capture on its own (its worker thread); one connection, one thread.

#include "desktop/platform_window_selection.hpp"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirevan::platform::ewmh {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
// An XCB reply, freed with it.
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The atoms the reader uses, interned once per connection.
struct Atoms {
    xcb_atom_t client_list_stacking { XCB_NONE };
    xcb_atom_t active_window { XCB_NONE };
    xcb_atom_t current_desktop { XCB_NONE };
    xcb_atom_t wm_pid { XCB_NONE };
    xcb_atom_t wm_desktop { XCB_NONE };
    xcb_atom_t wm_window_type { XCB_NONE };
    xcb_atom_t wm_state { XCB_NONE };
    xcb_atom_t wm_window_opacity { XCB_NONE };
    xcb_atom_t frame_extents { XCB_NONE };
    xcb_atom_t gtk_frame_extents { XCB_NONE };
    xcb_atom_t wm_name { XCB_NONE };
    xcb_atom_t utf8_string { XCB_NONE };
    // The window types and states the window records know, by atom.
    std::unordered_map<xcb_atom_t, std::string> known;
};

// One round trip.
Atoms intern_atoms(xcb_connection_t* connection);

// Whether the server's X-Resource extension names the process of a client
// (version 1.2 or later). One round trip.
bool has_client_ids(xcb_connection_t* connection);

// What the root window says about the clients.
struct ClientList {
    // _NET_CLIENT_LIST_STACKING, front-most first.
    std::vector<xcb_window_t> windows;
    std::optional<std::uint32_t> current_desktop;
    std::optional<xcb_window_t> active_window;
};

// None when the desktop keeps no client list (no EWMH window manager).
std::optional<ClientList> read_client_list(xcb_connection_t* connection, xcb_window_t root, Atoms const& atoms);

// One client window: what EWMH says about it, and the names a person
// knows it by.
struct ClientWindow {
    desktop::EwmhWindow ewmh;
    std::optional<std::string> title;
    std::optional<std::string> app_name;
};

enum class WithNames {
    No,
    Yes,
};

// The windows in the given order. Records of windows that set no
// _NET_WM_PID get their process from the X-Resource extension when
// `client_ids` says the server has it.
std::vector<ClientWindow> read_clients(xcb_connection_t* connection, xcb_window_t root, Atoms const& atoms,
    std::vector<xcb_window_t> const& windows, WithNames names, bool client_ids);

// The processes of the windows (by X-Resource), for windows read without
// EWMH; none where the server does not know.
std::vector<std::optional<std::int64_t>> client_pids(xcb_connection_t* connection, std::vector<xcb_window_t> const& windows);

// _NET_WM_NAME in UTF-8, else WM_NAME (Latin-1 when its type says so); and
// the class part of WM_CLASS ("XTerm" of "xterm\0XTerm\0"), else its
// instance part. Request them with `request_names`.
struct NameCookies {
    xcb_get_property_cookie_t net_name, name, wm_class;
};
NameCookies request_names(xcb_connection_t* connection, xcb_window_t window, Atoms const& atoms);
void take_names(xcb_connection_t* connection, NameCookies const& cookies, Atoms const& atoms, ClientWindow& window);

}
