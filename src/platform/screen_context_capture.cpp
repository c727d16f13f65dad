#include "platform/screen_context_capture.hpp"

#include "core/text.hpp"
#include "desktop/platform_window_selection.hpp"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mirevan::platform {

namespace capture = screen_context_capture;

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Shared memory kept between captures up to this size; a larger segment
// (a capture of a very large monitor) is given back after its capture.
constexpr std::size_t kept_segment_bytes = std::size_t(16) << 20;
// Parents walked up from a client to its top-level frame, at most.
constexpr int max_frame_depth = 64;

std::string x_error_text(xcb_generic_error_t const* error)
{
    static constexpr std::array<char const*, 18> names { "Success", "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom",
        "BadCursor", "BadFont", "BadMatch", "BadDrawable", "BadAccess", "BadAlloc", "BadColormap", "BadGC", "BadIDChoice", "BadName",
        "BadLength", "BadImplementation" };
    std::string name = error->error_code < names.size() ? names[error->error_code] : "error " + std::to_string(error->error_code);
    return "X " + name + " (request " + std::to_string(error->major_code) + ")";
}

// A rectangle of device pixels in root-window coordinates.
struct DeviceRect {
    std::int64_t x { 0 };
    std::int64_t y { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 };

    bool empty() const { return width <= 0 || height <= 0; }

    DeviceRect intersected(DeviceRect const& other) const
    {
        auto left = std::max(x, other.x);
        auto top = std::max(y, other.y);
        auto right = std::min(x + width, other.x + other.width);
        auto bottom = std::min(y + height, other.y + other.height);
        return { left, top, std::max<std::int64_t>(0, right - left), std::max<std::int64_t>(0, bottom - top) };
    }
};

struct DeviceMonitor {
    DeviceRect rect;
    bool primary { false };
};

// The atoms the capture reads, interned once per connection.
struct Atoms {
    xcb_atom_t client_list_stacking { XCB_NONE };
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
    xcb_atom_t compositor_selection { XCB_NONE };
    // The window types and states the window records know, by atom.
    std::unordered_map<xcb_atom_t, std::string> known;
};

// One X connection with what the capture learned about the server.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(std::string const& display_name)
    {
        int screen_number = 0;
        auto* connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            auto const* shown = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
            if (!shown || !*shown)
                return make_error("no X display: DISPLAY is not set");
            return make_error("cannot open the X display " + std::string(shown));
        }
        return std::unique_ptr<Connection>(new Connection(connection, screen_number));
    }

    ~Connection()
    {
        release_segment();
        xcb_disconnect(m_connection);
    }

    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }
    DeviceRect screen_rect() const { return { 0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels }; }
    Atoms const& atoms() const { return m_atoms; }
    bool broken() const { return xcb_connection_has_error(m_connection) != 0; }
    bool has_composite() const { return m_composite; }
    bool has_monitors() const { return m_randr_monitors; }
    bool has_client_ids() const { return m_client_ids; }

    // Whether a compositing manager runs on this screen.
    bool composited() const
    {
        auto reply = Reply<xcb_get_selection_owner_reply_t>(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_atoms.compositor_selection), nullptr));
        return reply && reply->owner != XCB_NONE;
    }

    // Reads a rectangle of a window or pixmap as RGBA.
    Result<capture::RgbaImage> grab(xcb_drawable_t drawable, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
    {
        if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF)
            return make_error("nothing to capture in an area of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
        std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        if (m_shm && ensure_segment(bytes)) {
            xcb_generic_error_t* error = nullptr;
            auto reply = Reply<xcb_shm_get_image_reply_t>(xcb_shm_get_image_reply(m_connection,
                xcb_shm_get_image(m_connection, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
                &error));
            auto result = reply ? to_rgba(static_cast<std::uint8_t const*>(m_segment_address), bytes, reply->depth, width, height)
                                : Result<capture::RgbaImage>(make_error(error ? x_error_text(error) : "the X connection failed"));
            std::free(error);
            if (m_segment_size > kept_segment_bytes)
                release_segment();
            return result;
        }
        xcb_generic_error_t* error = nullptr;
        auto reply = Reply<xcb_get_image_reply_t>(xcb_get_image_reply(m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
            &error));
        if (!reply) {
            std::string text = error ? x_error_text(error) : "the X connection failed";
            std::free(error);
            return make_error(text);
        }
        auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
        return to_rgba(xcb_get_image_data(reply.get()), length, reply->depth, width, height);
    }

private:
    Connection(xcb_connection_t* connection, int screen_number)
        : m_connection(connection)
    {
        auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen_number && iterator.rem; ++i)
            xcb_screen_next(&iterator);
        m_screen = iterator.data;
        intern_atoms(screen_number);
        query_extensions();
    }

    void intern_atoms(int screen_number)
    {
        std::vector<std::pair<xcb_atom_t*, std::string>> wanted {
            { &m_atoms.client_list_stacking, "_NET_CLIENT_LIST_STACKING" },
            { &m_atoms.current_desktop, "_NET_CURRENT_DESKTOP" },
            { &m_atoms.wm_pid, "_NET_WM_PID" },
            { &m_atoms.wm_desktop, "_NET_WM_DESKTOP" },
            { &m_atoms.wm_window_type, "_NET_WM_WINDOW_TYPE" },
            { &m_atoms.wm_state, "_NET_WM_STATE" },
            { &m_atoms.wm_window_opacity, "_NET_WM_WINDOW_OPACITY" },
            { &m_atoms.frame_extents, "_NET_FRAME_EXTENTS" },
            { &m_atoms.gtk_frame_extents, "_GTK_FRAME_EXTENTS" },
            { &m_atoms.wm_name, "_NET_WM_NAME" },
            { &m_atoms.utf8_string, "UTF8_STRING" },
            { &m_atoms.compositor_selection, "_NET_WM_CM_S" + std::to_string(screen_number) },
        };
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (auto const& [slot, name] : wanted)
            cookies.push_back(xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
        for (auto const* name : desktop::ewmh_known_atom_names)
            cookies.push_back(xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            auto reply = Reply<xcb_intern_atom_reply_t>(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
            auto atom = reply ? reply->atom : XCB_NONE;
            if (i < wanted.size())
                *wanted[i].first = atom;
            else if (atom != XCB_NONE)
                m_atoms.known.emplace(atom, desktop::ewmh_known_atom_names[i - wanted.size()]);
        }
    }

    void query_extensions()
    {
        xcb_prefetch_extension_data(m_connection, &xcb_shm_id);
        xcb_prefetch_extension_data(m_connection, &xcb_composite_id);
        xcb_prefetch_extension_data(m_connection, &xcb_randr_id);
        xcb_prefetch_extension_data(m_connection, &xcb_res_id);
        auto present = [&](xcb_extension_t* extension) {
            auto const* data = xcb_get_extension_data(m_connection, extension);
            return data && data->present;
        };
        std::optional<xcb_shm_query_version_cookie_t> shm;
        std::optional<xcb_composite_query_version_cookie_t> composite;
        std::optional<xcb_randr_query_version_cookie_t> randr;
        std::optional<xcb_res_query_version_cookie_t> res;
        if (present(&xcb_shm_id))
            shm = xcb_shm_query_version(m_connection);
        // The composite requests may only be used once the version is agreed.
        if (present(&xcb_composite_id))
            composite = xcb_composite_query_version(m_connection, 0, 4);
        if (present(&xcb_randr_id))
            randr = xcb_randr_query_version(m_connection, 1, 5);
        if (present(&xcb_res_id))
            res = xcb_res_query_version(m_connection, 1, 2);
        if (shm)
            m_shm = Reply<xcb_shm_query_version_reply_t>(xcb_shm_query_version_reply(m_connection, *shm, nullptr)) != nullptr;
        if (composite) {
            auto reply = Reply<xcb_composite_query_version_reply_t>(xcb_composite_query_version_reply(m_connection, *composite, nullptr));
            // Naming a window's pixmap came with version 0.2.
            m_composite = reply && (reply->major_version > 0 || reply->minor_version >= 2);
        }
        if (randr) {
            auto reply = Reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version_reply(m_connection, *randr, nullptr));
            m_randr_monitors = reply && (reply->major_version > 1 || reply->minor_version >= 5);
        }
        if (res) {
            auto reply = Reply<xcb_res_query_version_reply_t>(xcb_res_query_version_reply(m_connection, *res, nullptr));
            m_client_ids = reply && (reply->server_major > 1 || reply->server_minor >= 2);
        }
    }

    // A shared memory segment of at least `bytes`, attached to the server.
    // Servers on another machine cannot attach: shared memory is then given
    // up for this connection.
    bool ensure_segment(std::size_t bytes)
    {
        if (m_segment_address && m_segment_size >= bytes)
            return true;
        release_segment();
        // Whole megabytes, so that a slightly larger window reuses it.
        std::size_t size = (bytes + (std::size_t(1) << 20) - 1) & ~((std::size_t(1) << 20) - 1);
        int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            m_shm = false;
            return false;
        }
        void* address = ::shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            m_shm = false;
            return false;
        }
        auto segment = xcb_generate_id(m_connection);
        auto* error = xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, segment, static_cast<std::uint32_t>(id), 0));
        // Marked for removal at once: it goes when both sides detach, even
        // if this process ends abruptly.
        ::shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            ::shmdt(address);
            m_shm = false;
            return false;
        }
        m_segment = segment;
        m_segment_address = address;
        m_segment_size = size;
        return true;
    }

    void release_segment()
    {
        if (!m_segment_address)
            return;
        xcb_shm_detach(m_connection, m_segment);
        xcb_flush(m_connection);
        ::shmdt(m_segment_address);
        m_segment_address = nullptr;
        m_segment_size = 0;
    }

    // Z-format pixels of 32 bits (depth 24 or 32, the usual true-colour
    // layout) into RGBA. Depth 24 has no alpha: it becomes opaque.
    Result<capture::RgbaImage> to_rgba(std::uint8_t const* data, std::size_t length, std::uint8_t depth, std::int64_t width,
        std::int64_t height) const
    {
        auto const* setup = xcb_get_setup(m_connection);
        int bits_per_pixel = 0;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            if (it.data->depth == depth)
                bits_per_pixel = it.data->bits_per_pixel;
        }
        if (bits_per_pixel != 32 || (depth != 24 && depth != 32))
            return make_error("unsupported pixel format: depth " + std::to_string(depth) + ", " + std::to_string(bits_per_pixel) + " bits a pixel");
        std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (length < count * 4)
            return make_error("the X server sent a short image");
        bool lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        bool opaque = depth == 24;
        capture::RgbaImage image { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::vector<std::uint8_t>(count * 4) };
        auto* out = image.pixels.data();
        for (std::size_t i = 0; i < count; ++i, data += 4, out += 4) {
            // In memory: B G R A (least significant byte first) or A R G B.
            out[0] = lsb_first ? data[2] : data[1];
            out[1] = lsb_first ? data[1] : data[2];
            out[2] = lsb_first ? data[0] : data[3];
            out[3] = opaque ? 255 : (lsb_first ? data[3] : data[0]);
        }
        return image;
    }

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen { nullptr };
    Atoms m_atoms;
    bool m_shm { false };
    bool m_composite { false };
    bool m_randr_monitors { false };
    bool m_client_ids { false };
    xcb_shm_seg_t m_segment { 0 };
    void* m_segment_address { nullptr };
    std::size_t m_segment_size { 0 };
};

// --- Reading window properties -------------------------------------------------

xcb_get_property_cookie_t request_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t length)
{
    return xcb_get_property(c, 0, window, property, type, 0, length);
}

using PropertyReply = Reply<xcb_get_property_reply_t>;

PropertyReply take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    return PropertyReply(xcb_get_property_reply(c, cookie, nullptr));
}

std::vector<std::uint32_t> cardinals(PropertyReply const& reply, xcb_atom_t type)
{
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    auto const* values = static_cast<std::uint32_t const*>(xcb_get_property_value(reply.get()));
    return { values, values + xcb_get_property_value_length(reply.get()) / 4 };
}

std::optional<std::uint32_t> cardinal(PropertyReply const& reply, xcb_atom_t type = XCB_ATOM_CARDINAL)
{
    auto values = cardinals(reply, type);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

std::optional<desktop::FrameExtents> extents(PropertyReply const& reply)
{
    auto values = cardinals(reply, XCB_ATOM_CARDINAL);
    if (values.size() < 4)
        return std::nullopt;
    return desktop::FrameExtents { values[0], values[1], values[2], values[3] };
}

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

std::string_view bytes_of(PropertyReply const& reply)
{
    if (!reply || reply->format != 8)
        return {};
    return { static_cast<char const*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) };
}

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

// _NET_WM_NAME in UTF-8, else WM_NAME (Latin-1 when its type says so).
std::optional<std::string> window_title(PropertyReply const& net_name, PropertyReply const& name, Atoms const& atoms)
{
    if (net_name && net_name->type == atoms.utf8_string && net_name->format == 8)
        return text::replace_invalid_utf8(bytes_of(net_name));
    if (!name || name->format != 8 || name->type == XCB_NONE)
        return std::nullopt;
    if (name->type == XCB_ATOM_STRING)
        return latin1_to_utf8(bytes_of(name));
    return text::replace_invalid_utf8(bytes_of(name));
}

// The class part of WM_CLASS ("XTerm" of "xterm\0XTerm\0"), else its
// instance part.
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

std::int32_t logical_position(double device, int scale) { return static_cast<std::int32_t>(std::lround(device / scale)); }
std::uint32_t logical_size(double device, int scale) { return static_cast<std::uint32_t>(std::max(0l, std::lround(device / scale))); }

// --- The session -------------------------------------------------------------------

// The connection and its lock; sessions share it with the backend, so a
// session stays valid even if the backend goes first.
struct SharedConnection {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
};

class X11CaptureSession final : public capture::CaptureSession {
public:
    X11CaptureSession(std::shared_ptr<SharedConnection> shared, std::unique_lock<std::mutex> lock, int scale)
        : m_shared(std::move(shared))
        , m_lock(std::move(lock))
        , m_connection(*m_shared->connection)
        , m_scale(scale)
    {
    }

    bool preflight() override { return !m_connection.broken(); }
    bool request_access() override { return preflight(); }

    Result<capture::WindowListing> list_windows() override
    {
        auto* c = m_connection.get();
        auto const& atoms = m_connection.atoms();
        auto root = m_connection.root();
        auto stacking_cookie = request_property(c, root, atoms.client_list_stacking, XCB_ATOM_WINDOW, 65536);
        auto desktop_cookie = request_property(c, root, atoms.current_desktop, XCB_ATOM_CARDINAL, 1);
        auto stacking = take_property(c, stacking_cookie);
        auto desktop_reply = take_property(c, desktop_cookie);
        if (m_connection.broken())
            return make_error("the X connection is broken");
        m_frames.clear();
        if (!stacking || stacking->type != XCB_ATOM_WINDOW)
            return list_top_level_windows();

        std::optional<std::uint32_t> current_desktop;
        if (auto value = cardinal(desktop_reply))
            current_desktop = *value;
        // The stacking list runs bottom to top.
        auto clients = cardinals(stacking, XCB_ATOM_WINDOW);
        std::reverse(clients.begin(), clients.end());

        struct Pending {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t position;
            xcb_get_property_cookie_t pid, desktop, type, state, opacity, frame, gtk_frame, net_name, name, wm_class;
        };
        // Every request first, then every reply: one round trip for the list.
        std::vector<Pending> pending;
        pending.reserve(clients.size());
        for (auto window : clients) {
            pending.push_back({ xcb_get_window_attributes(c, window), xcb_get_geometry(c, window), xcb_translate_coordinates(c, window, root, 0, 0),
                request_property(c, window, atoms.wm_pid, XCB_ATOM_CARDINAL, 1),
                request_property(c, window, atoms.wm_desktop, XCB_ATOM_CARDINAL, 1),
                request_property(c, window, atoms.wm_window_type, XCB_ATOM_ATOM, 64),
                request_property(c, window, atoms.wm_state, XCB_ATOM_ATOM, 64),
                request_property(c, window, atoms.wm_window_opacity, XCB_ATOM_CARDINAL, 1),
                request_property(c, window, atoms.frame_extents, XCB_ATOM_CARDINAL, 4),
                request_property(c, window, atoms.gtk_frame_extents, XCB_ATOM_CARDINAL, 4),
                request_property(c, window, atoms.wm_name, atoms.utf8_string, 1024),
                request_property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024),
                request_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024) });
        }

        capture::WindowListing listing;
        listing.on_screen.emplace();
        std::vector<desktop::EwmhWindow> described;
        described.reserve(clients.size());
        for (std::size_t i = 0; i < clients.size(); ++i) {
            auto const& p = pending[i];
            desktop::EwmhWindow ewmh;
            ewmh.id = clients[i];
            auto attributes = Reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
            auto geometry = Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(c, p.geometry, nullptr));
            auto position = Reply<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates_reply(c, p.position, nullptr));
            ewmh.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            if (geometry && position) {
                ewmh.client = desktop::WindowBounds { static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                    static_cast<double>(geometry->width), static_cast<double>(geometry->height) };
            }
            if (auto pid = cardinal(take_property(c, p.pid)); pid && *pid > 0)
                ewmh.pid = *pid;
            ewmh.desktop = cardinal(take_property(c, p.desktop));
            ewmh.types = atom_names(take_property(c, p.type), atoms);
            ewmh.states = atom_names(take_property(c, p.state), atoms);
            ewmh.opacity = cardinal(take_property(c, p.opacity));
            ewmh.frame_extents = extents(take_property(c, p.frame));
            ewmh.gtk_frame_extents = extents(take_property(c, p.gtk_frame));
            auto net_name = take_property(c, p.net_name);
            auto name = take_property(c, p.name);
            auto wm_class = take_property(c, p.wm_class);

            capture::CaptureWindow window;
            window.id = clients[i];
            window.title = window_title(net_name, name, atoms);
            window.app_name = application_name(wm_class);
            window.minimized = std::find(ewmh.states.begin(), ewmh.states.end(), "_NET_WM_STATE_HIDDEN") != ewmh.states.end();
            if (auto frame = desktop::visible_frame(ewmh)) {
                m_frames[window.id] = { std::llround(frame->x), std::llround(frame->y), std::llround(frame->width), std::llround(frame->height) };
                window.geometry = capture::WindowGeometry { logical_position(frame->x, m_scale), logical_position(frame->y, m_scale),
                    logical_size(frame->width, m_scale), logical_size(frame->height, m_scale) };
            }
            listing.windows.push_back(std::move(window));
            described.push_back(std::move(ewmh));
        }
        fill_missing_pids(described);
        for (std::size_t i = 0; i < described.size(); ++i) {
            listing.windows[i].pid = described[i].pid;
            if (auto record = desktop::window_record_from(described[i], current_desktop))
                listing.on_screen->push_back(*record);
        }
        return listing;
    }

    Result<capture::RgbaImage> capture_window(std::uint32_t window) override
    {
        m_last_window_area.reset();
        auto frame = m_frames.find(window);
        if (frame == m_frames.end())
            return make_error("the window is not in the window list");
        if (m_connection.has_composite() && m_connection.composited()) {
            // Windows that are not redirected have no pixmap of their own:
            // they are read from the screen below.
            if (auto image = composite_image(window, frame->second))
                return image;
        }
        auto image = screen_image(frame->second);
        if (image)
            note_window_area(frame->second, frame->second.intersected(m_connection.screen_rect()));
        return image;
    }

    std::optional<capture::WindowGeometry> last_window_capture_area() override { return m_last_window_area; }

    Result<capture::MonitorGeometry> window_monitor(std::uint32_t window) override
    {
        auto frame = m_frames.find(window);
        if (frame == m_frames.end())
            return make_error("the window is not in the window list");
        auto const& monitors = device_monitors();
        if (monitors.empty())
            return make_error("no monitors");
        // The monitor showing most of the window; for a window on none of
        // them, the primary one.
        DeviceMonitor const* best = nullptr;
        std::int64_t best_area = 0;
        for (auto const& monitor : monitors) {
            auto overlap = monitor.rect.intersected(frame->second);
            auto area = overlap.width * overlap.height;
            if (area > best_area) {
                best = &monitor;
                best_area = area;
            }
        }
        if (!best) {
            auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto const& monitor) { return monitor.primary; });
            best = primary != monitors.end() ? &*primary : &monitors.front();
        }
        return logical(*best);
    }

    Result<std::vector<capture::MonitorGeometry>> monitors() override
    {
        if (m_connection.broken())
            return make_error("the X connection is broken");
        std::vector<capture::MonitorGeometry> list;
        for (auto const& monitor : device_monitors())
            list.push_back(logical(monitor));
        return list;
    }

    Result<capture::RgbaImage> capture_monitor(capture::MonitorGeometry const& monitor) override
    {
        return screen_image({ std::int64_t(monitor.x) * m_scale, std::int64_t(monitor.y) * m_scale, std::int64_t(monitor.width) * m_scale,
            std::int64_t(monitor.height) * m_scale });
    }

    Result<capture::RgbaImage> capture_region(capture::MonitorGeometry const& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
        std::uint32_t height) override
    {
        return screen_image({ (std::int64_t(monitor.x) + x) * m_scale, (std::int64_t(monitor.y) + y) * m_scale, std::int64_t(width) * m_scale,
            std::int64_t(height) * m_scale });
    }

private:
    // Without an EWMH window manager: the root's mapped children, top first.
    Result<capture::WindowListing> list_top_level_windows()
    {
        auto* c = m_connection.get();
        auto tree = Reply<xcb_query_tree_reply_t>(xcb_query_tree_reply(c, xcb_query_tree(c, m_connection.root()), nullptr));
        if (!tree)
            return make_error("the root window's children could not be read");
        auto const* children = xcb_query_tree_children(tree.get());
        std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree.get()));
        std::reverse(windows.begin(), windows.end());
        struct Pending {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_get_property_cookie_t net_name, name, wm_class;
        };
        auto const& atoms = m_connection.atoms();
        std::vector<Pending> pending;
        for (auto window : windows) {
            pending.push_back({ xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                request_property(c, window, atoms.wm_name, atoms.utf8_string, 1024),
                request_property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024),
                request_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024) });
        }
        capture::WindowListing listing;
        std::vector<desktop::EwmhWindow> described;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            auto const& p = pending[i];
            auto attributes = Reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
            auto geometry = Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(c, p.geometry, nullptr));
            auto net_name = take_property(c, p.net_name);
            auto name = take_property(c, p.name);
            auto wm_class = take_property(c, p.wm_class);
            if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect
                || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            DeviceRect frame { geometry->x, geometry->y, geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width };
            m_frames[windows[i]] = frame;
            capture::CaptureWindow window;
            window.id = windows[i];
            window.title = window_title(net_name, name, atoms);
            window.app_name = application_name(wm_class);
            window.minimized = false;
            window.geometry = capture::WindowGeometry { logical_position(double(frame.x), m_scale), logical_position(double(frame.y), m_scale),
                logical_size(double(frame.width), m_scale), logical_size(double(frame.height), m_scale) };
            listing.windows.push_back(std::move(window));
            desktop::EwmhWindow ewmh;
            ewmh.id = windows[i];
            described.push_back(ewmh);
        }
        fill_missing_pids(described);
        for (std::size_t i = 0; i < described.size(); ++i) {
            if (auto pid = described[i].pid)
                listing.windows[i].pid = pid;
        }
        return listing;
    }

    // Windows that set no _NET_WM_PID: what the X-Resource extension knows
    // of their client.
    void fill_missing_pids(std::vector<desktop::EwmhWindow>& windows)
    {
        if (!m_connection.has_client_ids())
            return;
        auto* c = m_connection.get();
        std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> pending;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (windows[i].pid)
                continue;
            xcb_res_client_id_spec_t spec { static_cast<std::uint32_t>(windows[i].id), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
            pending.emplace_back(i, xcb_res_query_client_ids(c, 1, &spec));
        }
        for (auto const& [index, cookie] : pending) {
            auto reply = Reply<xcb_res_query_client_ids_reply_t>(xcb_res_query_client_ids_reply(c, cookie, nullptr));
            if (!reply)
                continue;
            for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
                if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || xcb_res_client_id_value_value_length(it.data) < 1)
                    continue;
                auto pid = *xcb_res_client_id_value_value(it.data);
                if (pid > 0)
                    windows[index].pid = pid;
                break;
            }
        }
    }

    // The window's own pixels from the compositor's pixmap of its top-level
    // frame, cut to the visible frame.
    Result<capture::RgbaImage> composite_image(xcb_window_t client, DeviceRect const& frame)
    {
        auto* c = m_connection.get();
        auto root = m_connection.root();
        xcb_window_t top = client;
        for (int depth = 0; depth < max_frame_depth; ++depth) {
            auto tree = Reply<xcb_query_tree_reply_t>(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
            if (!tree)
                return make_error("the window's frame could not be found");
            if (tree->parent == root || tree->parent == XCB_NONE)
                break;
            top = tree->parent;
        }
        auto geometry = Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
        if (!geometry)
            return make_error("the window's frame could not be measured");
        // The pixmap covers the frame with its border, from the border's
        // outer corner.
        DeviceRect pixmap_rect { geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
            geometry->height + 2 * geometry->border_width };
        auto area = frame.intersected(pixmap_rect);
        if (area.empty())
            return make_error("the window lies outside its frame");
        auto pixmap = xcb_generate_id(c);
        if (auto* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap))) {
            std::string text = x_error_text(error);
            std::free(error);
            return make_error(text);
        }
        auto image = m_connection.grab(pixmap, area.x - pixmap_rect.x, area.y - pixmap_rect.y, area.width, area.height);
        xcb_free_pixmap(c, pixmap);
        xcb_flush(c);
        if (image)
            note_window_area(frame, area);
        return image;
    }

    // Records the part of the frame that a window image shows, when it is
    // not the whole frame.
    void note_window_area(DeviceRect const& frame, DeviceRect const& shown)
    {
        if (shown.x == frame.x && shown.y == frame.y && shown.width == frame.width && shown.height == frame.height)
            return;
        m_last_window_area = capture::WindowGeometry { logical_position(double(shown.x), m_scale), logical_position(double(shown.y), m_scale),
            logical_size(double(shown.width), m_scale), logical_size(double(shown.height), m_scale) };
    }

    // What the screen shows in the area (the part of it on the screen).
    Result<capture::RgbaImage> screen_image(DeviceRect const& area)
    {
        auto visible = area.intersected(m_connection.screen_rect());
        if (visible.empty())
            return make_error("the area is outside the screen");
        return m_connection.grab(m_connection.root(), visible.x, visible.y, visible.width, visible.height);
    }

    std::vector<DeviceMonitor> const& device_monitors()
    {
        if (m_monitors)
            return *m_monitors;
        m_monitors.emplace();
        auto* c = m_connection.get();
        if (m_connection.has_monitors()) {
            auto reply = Reply<xcb_randr_get_monitors_reply_t>(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, m_connection.root(), 1), nullptr));
            if (reply) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
                    m_monitors->push_back({ { it.data->x, it.data->y, it.data->width, it.data->height }, it.data->primary != 0 });
            }
        }
        // Without RandR monitors the screen is one monitor.
        if (m_monitors->empty())
            m_monitors->push_back({ m_connection.screen_rect(), true });
        return *m_monitors;
    }

    capture::MonitorGeometry logical(DeviceMonitor const& monitor) const
    {
        return { logical_position(double(monitor.rect.x), m_scale), logical_position(double(monitor.rect.y), m_scale),
            logical_size(double(monitor.rect.width), m_scale), logical_size(double(monitor.rect.height), m_scale), monitor.primary };
    }

    // Declared first, so that it goes last: the lock and the connection
    // live in it.
    std::shared_ptr<SharedConnection> m_shared;
    std::unique_lock<std::mutex> m_lock;
    Connection& m_connection;
    int m_scale;
    // The visible frames of the listed windows, device pixels.
    std::unordered_map<std::uint32_t, DeviceRect> m_frames;
    std::optional<capture::WindowGeometry> m_last_window_area;
    std::optional<std::vector<DeviceMonitor>> m_monitors;
};

class X11CaptureBackend final : public capture::ScreenCaptureBackend {
public:
    X11CaptureBackend(std::string display_name, int scale)
        : m_display_name(std::move(display_name))
        , m_scale(std::max(scale, 1))
    {
    }

    Result<std::unique_ptr<capture::CaptureSession>> open_session() override
    {
        std::unique_lock lock(m_shared->mutex);
        // A connection the server closed is opened again.
        auto& connection = m_shared->connection;
        if (!connection || connection->broken()) {
            connection.reset();
            MIREVAN_TRY_ASSIGN(connection, Connection::open(m_display_name));
        }
        return std::unique_ptr<capture::CaptureSession>(std::make_unique<X11CaptureSession>(m_shared, std::move(lock), m_scale));
    }

private:
    std::string m_display_name;
    int m_scale;
    std::shared_ptr<SharedConnection> m_shared { std::make_shared<SharedConnection>() };
};

}

std::shared_ptr<capture::ScreenCaptureBackend> make_x11_capture_backend(std::string display_name, int scale_factor)
{
    return std::make_shared<X11CaptureBackend>(std::move(display_name), scale_factor);
}

}
