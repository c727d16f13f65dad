/*
 * Reads over XCB what the window manager and the clients publish about their windows: stacking
 * order, current desktop, geometry, states, titles and process ids. intern_atoms has to run first,
 * as the other readers find their properties through its Atoms; read_client_list then gives the
 * windows and read_clients describes them. Requests go out in a batch before the first reply is
 * awaited, so a batch costs about one round trip instead of one per request. Each cookie is
 * redeemed once, and a reply that fails leaves its field unset instead of failing the whole read.
 */
#include "platform/ewmh_reader.hpp"

#include "core/text.hpp"

#include <xcb/res.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace mirevan::platform::ewmh {

namespace {

// The length counts 32-bit units, not bytes, and a longer value is cut there: 1024 asks for at
// most 4096 bytes. The 0 after the connection keeps the property from being deleted by the read.
xcb_get_property_cookie_t request_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t length)
{
    return xcb_get_property(c, 0, window, property, type, 0, length);
}

using PropertyReply = Reply<xcb_get_property_reply_t>;

// Every reply is taken with its error, which is then dropped: a property
// of a window that went away is simply missing.
template<typename T>
Reply<T> take(T* reply, xcb_generic_error_t* error)
{
    std::free(error);
    return Reply<T>(reply);
}

PropertyReply take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_property_reply(c, cookie, &error);
    return take(reply, error);
}

// A property that is missing, or has another type or format, gives an empty list, the same as one
// that is present but holds nothing.
std::vector<std::uint32_t> cardinals(PropertyReply const& reply, xcb_atom_t type)
{
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    auto const* values = static_cast<std::uint32_t const*>(xcb_get_property_value(reply.get()));
    // The length is in bytes here, so 12 bytes make 3 values. They are copied out, and the result
    // may outlive the reply.
    return { values, values + xcb_get_property_value_length(reply.get()) / 4 };
}

// Keeps "not set" apart from a stored 0, which matters for desktops, where 0 is the first one.
std::optional<std::uint32_t> cardinal(PropertyReply const& reply, xcb_atom_t type = XCB_ATOM_CARDINAL)
{
    auto values = cardinals(reply, type);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

// Fewer than four values count as no extents at all; values after the fourth are ignored.
std::optional<desktop::FrameExtents> extents(PropertyReply const& reply)
{
    auto values = cardinals(reply, XCB_ATOM_CARDINAL);
    if (values.size() < 4)
        return std::nullopt;
    // Stored as left, right, top, bottom.
    return desktop::FrameExtents { values[0], values[1], values[2], values[3] };
}

// Looks names up in the table intern_atoms filled, without asking the server, so a name that is to
// be recognised has to be in desktop::ewmh_known_atom_names.
std::vector<std::string> atom_names(PropertyReply const& reply, Atoms const& atoms)
{
    std::vector<std::string> names;
    for (auto value : cardinals(reply, XCB_ATOM_ATOM)) {
        auto it = atoms.known.find(value);
        // Unknown atoms keep their place as an empty name, which no rule knows.
        names.push_back(it == atoms.known.end() ? std::string() : it->second);
    }
    return names;
}

// The view points into the reply and is valid only as long as the reply lives. The bytes need not
// end in a null, so the length has to come from the reply.
std::string_view bytes_of(PropertyReply const& reply)
{
    if (!reply || reply->format != 8)
        return {};
    return { static_cast<char const*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) };
}

// Latin-1 bytes equal the first 256 code points, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
// (0xC0 | 3) and 0xA9 (0x80 | 0x29).
std::string latin1_to_utf8(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// _NET_WM_NAME wins whenever it has the right type and format, even with an empty text; WM_NAME is
// looked at only without it.
std::optional<std::string> window_title(PropertyReply const& net_name, PropertyReply const& name, Atoms const& atoms)
{
    if (net_name && net_name->type == atoms.utf8_string && net_name->format == 8)
        return text::replace_invalid_utf8(bytes_of(net_name));
    if (!name || name->format != 8 || name->type == XCB_NONE)
        return std::nullopt;
    // The type STRING means Latin-1 by convention. Any other 8-bit type is taken as UTF-8, with
    // the invalid parts replaced.
    if (name->type == XCB_ATOM_STRING)
        return latin1_to_utf8(bytes_of(name));
    return text::replace_invalid_utf8(bytes_of(name));
}

// WM_CLASS holds two null-terminated strings, instance then class. "term\0Term\0" gives "Term";
// with the class missing or empty, the instance "term" is used.
std::optional<std::string> application_name(PropertyReply const& wm_class)
{
    auto value = bytes_of(wm_class);
    if (value.empty())
        return std::nullopt;
    auto split = value.find('\0');
    auto instance = value.substr(0, split);
    auto rest = split == std::string_view::npos ? std::string_view() : value.substr(split + 1);
    auto class_name = rest.substr(0, rest.find('\0'));
    return text::replace_invalid_utf8(class_name.empty() ? instance : class_name);
}

}

Atoms intern_atoms(xcb_connection_t* c)
{
    Atoms atoms;
    // Each entry pairs a field of the local atoms with its name; the replies are written through
    // these pointers before atoms is returned.
    std::vector<std::pair<xcb_atom_t*, char const*>> wanted {
        { &atoms.client_list_stacking, "_NET_CLIENT_LIST_STACKING" },
        { &atoms.active_window, "_NET_ACTIVE_WINDOW" },
        { &atoms.current_desktop, "_NET_CURRENT_DESKTOP" },
        { &atoms.wm_pid, "_NET_WM_PID" },
        { &atoms.wm_desktop, "_NET_WM_DESKTOP" },
        { &atoms.wm_window_type, "_NET_WM_WINDOW_TYPE" },
        { &atoms.wm_state, "_NET_WM_STATE" },
        { &atoms.wm_window_opacity, "_NET_WM_WINDOW_OPACITY" },
        { &atoms.frame_extents, "_NET_FRAME_EXTENTS" },
        { &atoms.gtk_frame_extents, "_GTK_FRAME_EXTENTS" },
        { &atoms.wm_name, "_NET_WM_NAME" },
        { &atoms.utf8_string, "UTF8_STRING" },
    };
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (auto const& [slot, name] : wanted)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    // The known names follow the wanted ones in the same cookie list. The loop below tells them
    // apart by index alone: with 12 wanted entries, cookie 12 belongs to known name 0.
    for (auto const* name : desktop::ewmh_known_atom_names)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        auto reply = take(xcb_intern_atom_reply(c, cookies[i], &error), error);
        // A failed request leaves a wanted atom at XCB_NONE, and a known name is then not entered,
        // so that XCB_NONE never becomes a key of the table.
        auto atom = reply ? reply->atom : XCB_NONE;
        if (i < wanted.size())
            *wanted[i].first = atom;
        else if (atom != XCB_NONE)
            atoms.known.emplace(atom, desktop::ewmh_known_atom_names[i - wanted.size()]);
    }
    return atoms;
}

// Tells whether the server answers the query client_pids sends, which came with version 1.2 of the
// X-Resource extension: 1.2 and 2.0 pass, 1.1 does not.
bool has_client_ids(xcb_connection_t* c)
{
    auto const* data = xcb_get_extension_data(c, &xcb_res_id);
    // Presence has to be checked before the version query, because XCB shuts down a connection on
    // which a request for an absent extension is made. The data belongs to XCB and is not freed
    // here.
    if (!data || !data->present)
        return false;
    xcb_generic_error_t* error = nullptr;
    auto reply = take(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), &error), error);
    return reply && (reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2));
}

std::optional<ClientList> read_client_list(xcb_connection_t* c, xcb_window_t root, Atoms const& atoms)
{
    auto stacking_cookie = request_property(c, root, atoms.client_list_stacking, XCB_ATOM_WINDOW, 65536);
    auto desktop_cookie = request_property(c, root, atoms.current_desktop, XCB_ATOM_CARDINAL, 1);
    auto active_cookie = request_property(c, root, atoms.active_window, XCB_ATOM_WINDOW, 1);
    auto stacking = take_property(c, stacking_cookie);
    auto desktop_reply = take_property(c, desktop_cookie);
    auto active_reply = take_property(c, active_cookie);
    // Only the stacking list is indispensable. Without it the answer is nullopt, whereas a valid
    // but empty list gives a ClientList with no windows.
    if (!stacking || stacking->type != XCB_ATOM_WINDOW || stacking->format != 32)
        return std::nullopt;
    ClientList list;
    // The stacking list runs bottom to top.
    list.windows = cardinals(stacking, XCB_ATOM_WINDOW);
    // Callers get the topmost window first: a stored A, B, C becomes C, B, A.
    std::reverse(list.windows.begin(), list.windows.end());
    list.current_desktop = cardinal(desktop_reply);
    // A window manager may store XCB_NONE when no window has the focus; that leaves active_window
    // unset, like a missing property.
    if (auto active = cardinal(active_reply, XCB_ATOM_WINDOW); active && *active != XCB_NONE)
        list.active_window = *active;
    return list;
}

NameCookies request_names(xcb_connection_t* c, xcb_window_t window, Atoms const& atoms)
{
    // WM_NAME is asked for with any type, since clients store it as STRING or as another text
    // type; window_title decides by the type that comes back.
    return { request_property(c, window, atoms.wm_name, atoms.utf8_string, 1024),
        request_property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024),
        request_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024) };
}

void take_names(xcb_connection_t* c, NameCookies const& cookies, Atoms const& atoms, ClientWindow& window)
{
    auto net_name = take_property(c, cookies.net_name);
    auto name = take_property(c, cookies.name);
    auto wm_class = take_property(c, cookies.wm_class);
    window.title = window_title(net_name, name, atoms);
    window.app_name = application_name(wm_class);
}

// The result has one entry per window, in the order given, and an entry stays empty when the query
// fails or yields no process id. read_clients relies on this to match the entries by index.
std::vector<std::optional<std::int64_t>> client_pids(xcb_connection_t* c, std::vector<xcb_window_t> const& windows)
{
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (auto window : windows) {
        xcb_res_client_id_spec_t spec { window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
        cookies.push_back(xcb_res_query_client_ids(c, 1, &spec));
    }
    std::vector<std::optional<std::int64_t>> pids(windows.size());
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        auto reply = take(xcb_res_query_client_ids_reply(c, cookies[i], &error), error);
        if (!reply)
            continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
            // A reply may carry ids of other kinds or without a value; these are passed over
            // before the value is read.
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || xcb_res_client_id_value_value_length(it.data) < 1)
                continue;
            auto pid = *xcb_res_client_id_value_value(it.data);
            // A process id of 0 counts as unknown. The first usable entry ends the search either
            // way.
            if (pid > 0)
                pids[i] = pid;
            break;
        }
    }
    return pids;
}

std::vector<ClientWindow> read_clients(xcb_connection_t* c, xcb_window_t root, Atoms const& atoms, std::vector<xcb_window_t> const& windows,
    WithNames names, bool client_ids)
{
    // The cookies of one window between the two passes. The property cookies all have the same
    // type, so swapping two of them in the initialiser below would compile and silently mix up the
    // fields.
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t pid, desktop, type, state, opacity, frame, gtk_frame;
        std::optional<NameCookies> names;
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (auto window : windows) {
        // Geometry gives a position relative to the parent, which is often the window manager's
        // frame. Translating the window's own 0,0 to the root gives the place on the screen: in a
        // frame at 100,50 with the client 4,24 inside it, that is 104,74.
        pending.push_back({ xcb_get_window_attributes(c, window), xcb_get_geometry(c, window), xcb_translate_coordinates(c, window, root, 0, 0),
            request_property(c, window, atoms.wm_pid, XCB_ATOM_CARDINAL, 1), request_property(c, window, atoms.wm_desktop, XCB_ATOM_CARDINAL, 1),
            request_property(c, window, atoms.wm_window_type, XCB_ATOM_ATOM, 64), request_property(c, window, atoms.wm_state, XCB_ATOM_ATOM, 64),
            request_property(c, window, atoms.wm_window_opacity, XCB_ATOM_CARDINAL, 1),
            request_property(c, window, atoms.frame_extents, XCB_ATOM_CARDINAL, 4),
            request_property(c, window, atoms.gtk_frame_extents, XCB_ATOM_CARDINAL, 4),
            names == WithNames::Yes ? std::optional(request_names(c, window, atoms)) : std::nullopt });
    }

    // One entry per requested window, in the same order. A window that has gone meanwhile keeps
    // its entry, with its id and little else, so callers should expect bare entries.
    std::vector<ClientWindow> described(windows.size());
    std::vector<xcb_window_t> without_pid;
    std::vector<std::size_t> without_pid_index;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto const& p = pending[i];
        auto& ewmh = described[i].ewmh;
        ewmh.id = windows[i];
        xcb_generic_error_t* error = nullptr;
        auto attributes = take(xcb_get_window_attributes_reply(c, p.attributes, &error), error);
        error = nullptr;
        auto geometry = take(xcb_get_geometry_reply(c, p.geometry, &error), error);
        error = nullptr;
        auto position = take(xcb_translate_coordinates_reply(c, p.position, &error), error);
        // Viewable means that the window and all its ancestors are mapped; a window whose
        // attributes cannot be read counts as not viewable.
        ewmh.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // Position and size come from separate replies, and bounds are set only when both arrived.
        if (geometry && position) {
            ewmh.client = desktop::WindowBounds { static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                static_cast<double>(geometry->width), static_cast<double>(geometry->height) };
        }
        // A stored 0 is treated as no process id, so such a window also goes to the fallback
        // below.
        if (auto pid = cardinal(take_property(c, p.pid)); pid && *pid > 0)
            ewmh.pid = *pid;
        ewmh.desktop = cardinal(take_property(c, p.desktop));
        ewmh.types = atom_names(take_property(c, p.type), atoms);
        ewmh.states = atom_names(take_property(c, p.state), atoms);
        ewmh.opacity = cardinal(take_property(c, p.opacity));
        ewmh.frame_extents = extents(take_property(c, p.frame));
        ewmh.gtk_frame_extents = extents(take_property(c, p.gtk_frame));
        if (p.names)
            take_names(c, *p.names, atoms, described[i]);
        if (!ewmh.pid) {
            without_pid.push_back(windows[i]);
            // Remembers where each window without a process id sits in described. If only the
            // first of A, B, C has one, the lists are B, C and 1, 2, and the second answer goes to
            // described[2].
            without_pid_index.push_back(i);
        }
    }
    // Windows that set no _NET_WM_PID: what the X-Resource extension knows
    // of their client.
    if (client_ids && !without_pid.empty()) {
        auto pids = client_pids(c, without_pid);
        for (std::size_t k = 0; k < pids.size(); ++k)
            described[without_pid_index[k]].ewmh.pid = pids[k];
    }
    return described;
}

}
