#include "platform/platform_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirevan::platform_windows {

namespace {

struct Atoms {
    Atom client_list_stacking;
    Atom active_window;
    Atom current_desktop;
    Atom wm_pid;
    Atom wm_desktop;
    Atom wm_window_type;
    Atom wm_state;
    Atom wm_window_opacity;
    Atom frame_extents;
    Atom gtk_frame_extents;
    std::unordered_map<Atom, std::string> known;
};

// Atoms live as long as the display connection; GDK keeps one for the life
// of the process, so they are interned once per connection.
Atoms const& atoms_for(Display* display)
{
    static Display* cached_display = nullptr;
    static Atoms cached;
    if (cached_display == display)
        return cached;
    auto intern = [&](char const* name) { return XInternAtom(display, name, False); };
    cached.client_list_stacking = intern("_NET_CLIENT_LIST_STACKING");
    cached.active_window = intern("_NET_ACTIVE_WINDOW");
    cached.current_desktop = intern("_NET_CURRENT_DESKTOP");
    cached.wm_pid = intern("_NET_WM_PID");
    cached.wm_desktop = intern("_NET_WM_DESKTOP");
    cached.wm_window_type = intern("_NET_WM_WINDOW_TYPE");
    cached.wm_state = intern("_NET_WM_STATE");
    cached.wm_window_opacity = intern("_NET_WM_WINDOW_OPACITY");
    cached.frame_extents = intern("_NET_FRAME_EXTENTS");
    cached.gtk_frame_extents = intern("_GTK_FRAME_EXTENTS");
    cached.known.clear();
    for (auto const* name : desktop::ewmh_known_atom_names)
        cached.known.emplace(intern(name), name);
    cached_display = display;
    return cached;
}

// The 32-bit items of a property (Xlib hands them out as longs), or none
// when the window has no such property of that type or the read failed.
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window, Atom property, Atom type, long max_items = 4096)
{
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type, &actual_format, &count,
        &remaining, &data);
    if (status != Success || actual_type != type || actual_format != 32 || !data) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    auto const* items = reinterpret_cast<unsigned long const*>(data);
    std::vector<unsigned long> values(items, items + count);
    XFree(data);
    return values;
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property, Atom type = XA_CARDINAL)
{
    auto values = read_cardinals(display, window, property, type, 1);
    if (!values || values->empty())
        return std::nullopt;
    return values->front();
}

std::optional<desktop::FrameExtents> read_extents(Display* display, Window window, Atom property)
{
    auto values = read_cardinals(display, window, property, XA_CARDINAL, 4);
    if (!values || values->size() < 4)
        return std::nullopt;
    // Stored as left, right, top, bottom.
    auto item = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<std::uint32_t>((*values)[i])); };
    return desktop::FrameExtents { item(0), item(1), item(2), item(3) };
}

std::vector<std::string> read_known_atoms(Display* display, Window window, Atom property, Atoms const& atoms)
{
    std::vector<std::string> names;
    if (auto values = read_cardinals(display, window, property, XA_ATOM)) {
        for (auto value : *values) {
            auto it = atoms.known.find(static_cast<Atom>(value));
            // Unknown atoms keep their place as an empty name, which no rule knows.
            names.push_back(it == atoms.known.end() ? std::string() : it->second);
        }
    }
    return names;
}

bool has_xres(Display* display)
{
    static Display* checked_display = nullptr;
    static bool available = false;
    if (checked_display != display) {
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        available = XResQueryExtension(display, &event_base, &error_base) && XResQueryVersion(display, &major, &minor)
            && (major > 1 || (major == 1 && minor >= 2));
        checked_display = display;
    }
    return available;
}

std::optional<std::int64_t> xres_pid(Display* display, Window window)
{
    if (!has_xres(display))
        return std::nullopt;
    XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success)
        return std::nullopt;
    std::optional<std::int64_t> pid;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID)
            continue;
        auto value = XResGetClientPid(&values[i]);
        if (value > 0) {
            pid = value;
            break;
        }
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

}

std::optional<std::int64_t> window_pid(Display* display, Window window)
{
    auto const& atoms = atoms_for(display);
    if (auto pid = read_cardinal(display, window, atoms.wm_pid); pid && *pid > 0)
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(*pid));
    return xres_pid(display, window);
}

desktop::EwmhWindow read_ewmh_window(Display* display, Window window)
{
    auto const& atoms = atoms_for(display);
    desktop::EwmhWindow record;
    record.id = window;
    record.pid = window_pid(display, window);

    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes)) {
        record.viewable = attributes.map_state == IsViewable;
        int root_x = 0;
        int root_y = 0;
        Window child = None;
        if (XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child)) {
            record.client = desktop::WindowBounds { static_cast<double>(root_x), static_cast<double>(root_y),
                static_cast<double>(attributes.width), static_cast<double>(attributes.height) };
        }
    }
    if (auto desktop_number = read_cardinal(display, window, atoms.wm_desktop))
        record.desktop = static_cast<std::uint32_t>(*desktop_number);
    record.types = read_known_atoms(display, window, atoms.wm_window_type, atoms);
    record.states = read_known_atoms(display, window, atoms.wm_state, atoms);
    if (auto opacity = read_cardinal(display, window, atoms.wm_window_opacity))
        record.opacity = static_cast<std::uint32_t>(*opacity);
    record.frame_extents = read_extents(display, window, atoms.frame_extents);
    record.gtk_frame_extents = read_extents(display, window, atoms.gtk_frame_extents);
    return record;
}

std::optional<desktop::WindowList> read_window_list()
{
    auto* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return std::nullopt;
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    auto const& atoms = atoms_for(display);
    Window root = DefaultRootWindow(display);

    // Windows may go away between any two requests: their errors are
    // trapped here and only empty the fields of their records.
    gdk_x11_display_error_trap_push(gdk_display);
    std::optional<desktop::WindowList> answer;
    auto stacking = read_cardinals(display, root, atoms.client_list_stacking, XA_WINDOW, 65536);
    if (stacking) {
        desktop::WindowList list;
        if (auto active = read_cardinal(display, root, atoms.active_window, XA_WINDOW); active && *active != None)
            list.front_pid = window_pid(display, static_cast<Window>(*active));
        std::optional<std::uint32_t> current_desktop;
        if (auto value = read_cardinal(display, root, atoms.current_desktop))
            current_desktop = static_cast<std::uint32_t>(*value);
        auto* root_window = gdk_get_default_root_window();
        list.scale_factor = root_window ? gdk_window_get_scale_factor(root_window) : 1;

        // The stacking list runs bottom to top.
        for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
            auto window = static_cast<Window>(*it);
            auto pid = window_pid(display, window);
            if (!list.front_pid || pid != list.front_pid) {
                // Not the front application's: the pid alone rules it out,
                // so its other properties are not read.
                desktop::WindowRecord record;
                record.owner_pid = pid;
                list.windows.push_back(record);
                continue;
            }
            if (auto record = desktop::window_record_from(read_ewmh_window(display, window), current_desktop))
                list.windows.push_back(*record);
        }
        answer = std::move(list);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return answer;
}

}
