/*
 * Turns the EWMH reader's answers into the desktop layer's window list, over the XCB connection
 * beneath GDK's Xlib display. The atoms and the client-id answer are kept after the first use and
 * shared by later reads. A list read takes the root's client list first, then the windows in one
 * batch; the active window's process found there decides which windows get a full record.
 */
#include "platform/platform_windows.hpp"

#include "platform/ewmh_reader.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib-xcb.h>

#include <algorithm>

namespace mirevan::platform_windows {

namespace {

// What the reader learned about GDK's connection, which lives as long as
// the process: the atoms and whether the server names client processes.
struct ConnectionFacts {
    xcb_connection_t* connection { nullptr };
    platform::ewmh::Atoms atoms;
    bool client_ids { false };
};

ConnectionFacts const& facts_for(Display* display)
{
    static ConnectionFacts cached;
    auto* connection = XGetXCBConnection(display);
    // The null initial pointer makes the first call fetch. Another connection fetches again, since
    // atoms hold only for the server that interned them.
    if (cached.connection != connection) {
        cached.atoms = platform::ewmh::intern_atoms(connection);
        cached.client_ids = platform::ewmh::has_client_ids(connection);
        cached.connection = connection;
    }
    return cached;
}

std::vector<platform::ewmh::ClientWindow> read_windows(Display* display, std::vector<xcb_window_t> const& windows)
{
    auto const& facts = facts_for(display);
    return platform::ewmh::read_clients(facts.connection, DefaultRootWindow(display), facts.atoms, windows, platform::ewmh::WithNames::No,
        facts.client_ids);
}

}

std::optional<std::int64_t> window_pid(Display* display, Window window)
{
    return read_ewmh_window(display, window).pid;
}

desktop::EwmhWindow read_ewmh_window(Display* display, Window window)
{
    // front() relies on the reader returning one record per requested window, even for one that
    // has vanished.
    return read_windows(display, { static_cast<xcb_window_t>(window) }).front().ewmh;
}

std::optional<desktop::WindowList> read_window_list()
{
    auto* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return std::nullopt;
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    auto const& facts = facts_for(display);
    auto clients = platform::ewmh::read_client_list(facts.connection, DefaultRootWindow(display), facts.atoms);
    if (!clients)
        return std::nullopt;

    // The active window is read with the list, in the same round trip,
    // even when the stacking list does not hold it.
    auto windows = clients->windows;
    bool active_listed = !clients->active_window
        || std::find(windows.begin(), windows.end(), *clients->active_window) != windows.end();
    // Appending at the end keeps described[i] in step with clients->windows[i]. With A and B
    // listed and C active, described holds A, B, C; C supplies front_pid, but the loop below stops
    // after B.
    if (!active_listed)
        windows.push_back(*clients->active_window);
    auto described = read_windows(display, windows);

    desktop::WindowList list;
    if (clients->active_window) {
        for (auto const& client : described) {
            if (client.ewmh.id == *clients->active_window) {
                list.front_pid = client.ewmh.pid;
                break;
            }
        }
    }
    auto* root_window = gdk_get_default_root_window();
    list.scale_factor = root_window ? gdk_window_get_scale_factor(root_window) : 1;
    for (std::size_t i = 0; i < clients->windows.size(); ++i) {
        auto const& ewmh = described[i].ewmh;
        // When the active window or its process is unknown, every window takes this branch.
        if (!list.front_pid || ewmh.pid != list.front_pid) {
            // Not the front application's: the pid alone rules it out.
            desktop::WindowRecord record;
            record.owner_pid = ewmh.pid;
            list.windows.push_back(record);
            continue;
        }
        // A window for which no record comes back is left out, so the result can be shorter than
        // the client list.
        if (auto record = desktop::window_record_from(ewmh, clients->current_desktop))
            list.windows.push_back(*record);
    }
    return list;
}

}
