#include "platform/control_listener.hpp"

#include "core/event_names.hpp"
#include "desktop/global_input.hpp"
#include "core/window_labels.hpp"
#include "desktop/shortcut_tracker.hpp"
#include "platform/gdk_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <system_error>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace mirevan::control_listener {

namespace {

constexpr std::string_view pointer_event = events::global_pointer;
constexpr char const* spawn_failure = "failed to spawn thread";
// How often the pointer is looked at during a drag.
constexpr int drag_poll_ms = 16;

// One X connection with the raw events selected on the root window. X
// errors on it go to GDK's error handler, which ignores displays that are
// not GDK's own; the only requests made here are checked queries.
class RawInputConnection {
public:
    ~RawInputConnection() { close(); }

    bool open(std::string const& display_name)
    {
        close();
        m_display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
        if (!m_display)
            return false;
        int event_base = 0;
        int error_base = 0;
        if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event_base, &error_base)) {
            close();
            return false;
        }
        // Raw events reach every client, even while another one grabs the
        // device, from version 2.1 on.
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(m_display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
            close();
            return false;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask { XIAllMasterDevices, static_cast<int>(sizeof bits), bits };
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XSync(m_display, False);
        return true;
    }

    void close()
    {
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
    }

    Display* display() const { return m_display; }
    int opcode() const { return m_opcode; }

private:
    Display* m_display { nullptr };
    int m_opcode { 0 };
};

class XInputListener final : public Listener {
public:
    XInputListener(AppHandle& app, Options options)
        : m_app(app)
        , m_options(std::move(options))
        , m_wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~XInputListener() override
    {
        stop();
        if (m_wake_fd >= 0)
            ::close(m_wake_fd);
    }

    Result<void> start()
    {
        // The modifier keys and the pointer share one connection, so both
        // "monitors" stand or fall together.
        bool ready = m_connection.open(m_options.display_name);
        m_listening = ready;
        // A working listener says nothing; one that cannot listen says once
        // what the user loses and that it keeps trying.
        if (!ready) {
            char const* shown = m_options.display_name.empty() ? std::getenv("DISPLAY") : m_options.display_name.c_str();
            std::fprintf(stderr,
                "warning: cannot listen to global input on the X display %s (no connection or no XInput 2); "
                "Control double taps and mouse events outside the pet are ignored until it works (retrying every %d s)\n",
                shown && *shown ? shown : "(none)", m_options.retry_seconds);
            std::fflush(stderr);
        }
        // Nothing is granted on X11: without XInput2 there is simply nothing
        // to listen with, which the pages learn as the same status.
        m_app.emit(events::control_listener_status, ready ? "ready" : "permission-needed");
        if (m_wake_fd < 0)
            return make_error(spawn_failure);
        try {
            m_thread = std::thread([this] { run(); });
        } catch (std::system_error const&) {
            return make_error(spawn_failure);
        }
        return {};
    }

    void stop() override
    {
        if (!m_thread.joinable())
            return;
        m_stopping = true;
        std::uint64_t one = 1;
        (void)::write(m_wake_fd, &one, sizeof one);
        m_thread.join();
        m_connection.close();
        m_listening = false;
    }

    bool listening() const override { return m_listening; }

private:
    // Sleeps up to `timeout_ms`; false once stop was asked for.
    bool wait(int fd, int timeout_ms)
    {
        pollfd fds[2] = { { m_wake_fd, POLLIN, 0 }, { fd, POLLIN, 0 } };
        ::poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
        return !m_stopping;
    }

    void run()
    {
        try {
            while (!m_stopping && !m_connection.display()) {
                if (!wait(-1, m_options.retry_seconds * 1000))
                    return;
                if (m_connection.open(m_options.display_name))
                    m_listening = true;
            }
            if (m_stopping)
                return;
            listen();
        } catch (std::exception const& error) {
            std::fprintf(stderr, "warning: global input listener stopped: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "warning: global input listener stopped\n");
        }
    }

    void listen()
    {
        auto* display = m_connection.display();
        int fd = ConnectionNumber(display);
        while (!m_stopping) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            // While the left button is down the pointer is also polled: moves
            // that synthetic input (remote desktops, xdotool) makes with
            // absolute positions come without raw motion events.
            bool dragging = m_pointer.left_down();
            if (!wait(fd, dragging ? drag_poll_ms : -1))
                return;
            if (dragging && m_pointer.left_down())
                poll_pointer();
        }
    }

    std::optional<PhysicalPoint> query_pointer() { return platform::query_root_pointer(m_connection.display()); }

    void poll_pointer()
    {
        auto position = query_pointer();
        bool moved = position && m_last_pointer && *position != *m_last_pointer;
        // Raw motion already reported this stretch of the drag.
        if (moved && !m_raw_motion_seen)
            send_pointer(m_pointer.motion());
        m_raw_motion_seen = false;
        m_last_pointer = position;
    }

    void handle(XEvent& event)
    {
        auto* display = m_connection.display();
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        if (event.type != GenericEvent || event.xcookie.extension != m_connection.opcode())
            return;
        if (!XGetEventData(display, &event.xcookie))
            return;
        auto const* raw = static_cast<XIRawEvent const*>(event.xcookie.data);
        switch (event.xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            handle_key(display, *raw, event.xcookie.evtype == XI_RawKeyPress);
            break;
        case XI_RawButtonPress: {
            auto kind = m_pointer.button_press(static_cast<std::uint32_t>(raw->detail));
            if (kind && m_pointer.left_down()) {
                m_last_pointer = query_pointer();
                m_raw_motion_seen = false;
            }
            send_pointer(kind);
            break;
        }
        case XI_RawButtonRelease:
            send_pointer(m_pointer.button_release(static_cast<std::uint32_t>(raw->detail)));
            break;
        case XI_RawMotion:
            if (m_pointer.left_down())
                m_raw_motion_seen = true;
            send_pointer(m_pointer.motion());
            break;
        default:
            break;
        }
        XFreeEventData(display, &event.xcookie);
    }

    void handle_key(Display* display, XIRawEvent const& raw, bool press)
    {
        auto keycode = static_cast<std::uint32_t>(raw.detail);
        auto keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
        auto modifier = desktop::modifier_for_keysym(static_cast<std::uint32_t>(keysym));
        if (!modifier)
            return;
        bool held = press ? m_keys.press(*modifier, keycode) : m_keys.release(*modifier, keycode);
        // The server's timestamps measure the taps, so a busy listener does
        // not stretch or shrink them.
        auto now = desktop::ShortcutClock::time_point(std::chrono::milliseconds(raw.time));
        for (auto const& shortcut : m_shortcuts.handle(*modifier, held, now))
            m_app.emit(shortcut.name, shortcut.payload);
    }

    void send_pointer(std::optional<std::string_view> kind)
    {
        if (!kind)
            return;
        bool const drag = *kind == "left-dragged";
        // A drag event waits for the main thread at most once: motion that
        // comes meanwhile is dropped, the page only needs to know the drag
        // goes on.
        if (drag && m_drag_in_flight->exchange(true))
            return;
        auto in_flight = m_drag_in_flight;
        auto& app = m_app;
        // Every pointer event takes the same road to the main thread, so
        // they arrive in the order they happened.
        auto queued = m_app.run_on_main([&app, in_flight, drag, name = std::string(*kind)] {
            (void)app.emit_to(pet_window_label, pointer_event, name);
            if (drag)
                *in_flight = false;
        });
        if (!queued && drag)
            *m_drag_in_flight = false;
    }

    AppHandle& m_app;
    Options m_options;
    int m_wake_fd { -1 };
    RawInputConnection m_connection;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_listening { false };
    std::shared_ptr<std::atomic<bool>> m_drag_in_flight { std::make_shared<std::atomic<bool>>(false) };
    // Used by the listener thread only.
    desktop::ShortcutStates m_shortcuts;
    desktop::HeldModifierKeys m_keys;
    desktop::PointerTracker m_pointer;
    std::optional<PhysicalPoint> m_last_pointer;
    bool m_raw_motion_seen { false };
};

}

Result<std::unique_ptr<Listener>> start(AppHandle& app, Options const& options)
{
    auto listener = std::make_unique<XInputListener>(app, options);
    MIREVAN_TRY(listener->start());
    return std::unique_ptr<Listener>(std::move(listener));
}


}
