#include "platform/screen_context_capture.hpp"

#include "core/geometry.hpp"
#include "core/text.hpp"
#include "desktop/platform_window_selection.hpp"
#include "platform/ewmh_reader.hpp"

#include <xcb/composite.h>
#include <xcb/randr.h>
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

using ewmh::Reply;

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
    PhysicalRect screen_rect() const { return { 0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels }; }
    ewmh::Atoms const& atoms() const { return m_atoms; }
    bool broken() const { return xcb_connection_has_error(m_connection) != 0; }
    bool has_composite() const { return m_composite; }
    bool has_monitors() const { return m_randr_monitors; }
    bool has_client_ids() const { return m_client_ids; }

    // Whether a compositing manager runs on this screen.
    bool composited() const
    {
        auto reply = Reply<xcb_get_selection_owner_reply_t>(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_compositor_selection), nullptr));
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
        m_atoms = ewmh::intern_atoms(m_connection);
        auto name = "_NET_WM_CM_S" + std::to_string(screen_number);
        auto reply = Reply<xcb_intern_atom_reply_t>(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
        m_compositor_selection = reply ? reply->atom : XCB_NONE;
    }

    void query_extensions()
    {
        xcb_prefetch_extension_data(m_connection, &xcb_shm_id);
        xcb_prefetch_extension_data(m_connection, &xcb_composite_id);
        xcb_prefetch_extension_data(m_connection, &xcb_randr_id);
        auto present = [&](xcb_extension_t* extension) {
            auto const* data = xcb_get_extension_data(m_connection, extension);
            return data && data->present;
        };
        std::optional<xcb_shm_query_version_cookie_t> shm;
        std::optional<xcb_composite_query_version_cookie_t> composite;
        std::optional<xcb_randr_query_version_cookie_t> randr;
        if (present(&xcb_shm_id))
            shm = xcb_shm_query_version(m_connection);
        // The composite requests may only be used once the version is agreed.
        if (present(&xcb_composite_id))
            composite = xcb_composite_query_version(m_connection, 0, 4);
        if (present(&xcb_randr_id))
            randr = xcb_randr_query_version(m_connection, 1, 5);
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
        m_client_ids = ewmh::has_client_ids(m_connection);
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
    ewmh::Atoms m_atoms;
    xcb_atom_t m_compositor_selection { XCB_NONE };
    bool m_shm { false };
    bool m_composite { false };
    bool m_randr_monitors { false };
    bool m_client_ids { false };
    xcb_shm_seg_t m_segment { 0 };
    void* m_segment_address { nullptr };
    std::size_t m_segment_size { 0 };
};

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
        auto clients = ewmh::read_client_list(c, m_connection.root(), atoms);
        if (m_connection.broken())
            return make_error("the X connection is broken");
        m_frames.clear();
        if (!clients)
            return list_top_level_windows();

        auto described = ewmh::read_clients(c, m_connection.root(), atoms, clients->windows, ewmh::WithNames::Yes, m_connection.has_client_ids());
        capture::WindowListing listing;
        listing.on_screen.emplace();
        for (auto& client : described) {
            auto const& ewmh = client.ewmh;
            capture::CaptureWindow window;
            window.id = static_cast<std::uint32_t>(ewmh.id);
            window.title = std::move(client.title);
            window.app_name = std::move(client.app_name);
            window.pid = ewmh.pid;
            window.minimized = std::find(ewmh.states.begin(), ewmh.states.end(), "_NET_WM_STATE_HIDDEN") != ewmh.states.end();
            if (auto frame = desktop::visible_frame(ewmh)) {
                m_frames[window.id] = { std::llround(frame->x), std::llround(frame->y), std::llround(frame->width), std::llround(frame->height) };
                window.geometry = capture::WindowGeometry { logical_position(frame->x, m_scale), logical_position(frame->y, m_scale),
                    logical_size(frame->width, m_scale), logical_size(frame->height, m_scale) };
            }
            listing.windows.push_back(std::move(window));
            if (auto record = desktop::window_record_from(ewmh, clients->current_desktop))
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
        Monitor const* best = nullptr;
        std::int64_t best_area = 0;
        for (auto const& monitor : monitors) {
            auto overlap = monitor.bounds.intersected(frame->second);
            auto area = overlap.width * overlap.height;
            if (area > best_area) {
                best = &monitor;
                best_area = area;
            }
        }
        if (!best)
            best = primary_monitor(monitors);
        if (!best)
            best = &monitors.front();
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
            ewmh::NameCookies names;
        };
        auto const& atoms = m_connection.atoms();
        std::vector<Pending> pending;
        for (auto window : windows)
            pending.push_back({ xcb_get_window_attributes(c, window), xcb_get_geometry(c, window), ewmh::request_names(c, window, atoms) });
        capture::WindowListing listing;
        std::vector<xcb_window_t> listed;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            auto const& p = pending[i];
            auto attributes = Reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
            auto geometry = Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(c, p.geometry, nullptr));
            ewmh::ClientWindow named;
            ewmh::take_names(c, p.names, atoms, named);
            if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect
                || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            PhysicalRect frame { geometry->x, geometry->y, geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width };
            m_frames[windows[i]] = frame;
            capture::CaptureWindow window;
            window.id = windows[i];
            window.title = std::move(named.title);
            window.app_name = std::move(named.app_name);
            window.minimized = false;
            window.geometry = capture::WindowGeometry { logical_position(double(frame.x), m_scale), logical_position(double(frame.y), m_scale),
                logical_size(double(frame.width), m_scale), logical_size(double(frame.height), m_scale) };
            listing.windows.push_back(std::move(window));
            listed.push_back(windows[i]);
        }
        // Windows of this fallback carry no _NET_WM_PID worth reading: the
        // X-Resource extension names their processes.
        if (m_connection.has_client_ids()) {
            auto pids = ewmh::client_pids(c, listed);
            for (std::size_t i = 0; i < pids.size(); ++i) {
                if (pids[i])
                    listing.windows[i].pid = pids[i];
            }
        }
        return listing;
    }

    // The window's own pixels from the compositor's pixmap of its top-level
    // frame, cut to the visible frame.
    Result<capture::RgbaImage> composite_image(xcb_window_t client, PhysicalRect const& frame)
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
        PhysicalRect pixmap_rect { geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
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
    void note_window_area(PhysicalRect const& frame, PhysicalRect const& shown)
    {
        if (shown.x == frame.x && shown.y == frame.y && shown.width == frame.width && shown.height == frame.height)
            return;
        m_last_window_area = capture::WindowGeometry { logical_position(double(shown.x), m_scale), logical_position(double(shown.y), m_scale),
            logical_size(double(shown.width), m_scale), logical_size(double(shown.height), m_scale) };
    }

    // What the screen shows in the area (the part of it on the screen).
    Result<capture::RgbaImage> screen_image(PhysicalRect const& area)
    {
        auto visible = area.intersected(m_connection.screen_rect());
        if (visible.empty())
            return make_error("the area is outside the screen");
        return m_connection.grab(m_connection.root(), visible.x, visible.y, visible.width, visible.height);
    }

    std::vector<Monitor> const& device_monitors()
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
                    {
                    PhysicalRect bounds { it.data->x, it.data->y, it.data->width, it.data->height };
                    m_monitors->push_back({ bounds, bounds, double(m_scale), it.data->primary != 0 });
                }
            }
        }
        // Without RandR monitors the screen is one monitor.
        if (m_monitors->empty())
            m_monitors->push_back({ m_connection.screen_rect(), m_connection.screen_rect(), double(m_scale), true });
        return *m_monitors;
    }

    capture::MonitorGeometry logical(Monitor const& monitor) const
    {
        return { logical_position(double(monitor.bounds.x), m_scale), logical_position(double(monitor.bounds.y), m_scale),
            logical_size(double(monitor.bounds.width), m_scale), logical_size(double(monitor.bounds.height), m_scale), monitor.primary };
    }

    // Declared first, so that it goes last: the lock and the connection
    // live in it.
    std::shared_ptr<SharedConnection> m_shared;
    std::unique_lock<std::mutex> m_lock;
    Connection& m_connection;
    int m_scale;
    // The visible frames of the listed windows, device pixels.
    std::unordered_map<std::uint32_t, PhysicalRect> m_frames;
    std::optional<capture::WindowGeometry> m_last_window_area;
    std::optional<std::vector<Monitor>> m_monitors;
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
