// The X11 half of the desktop layer against a real X server: the EWMH
// window reader, the desktop backend and the raw-input listener. Each test
// process starts its own Xvfb and openbox; every test skips without a display.

// GoogleTest first: the X headers define macros (None, Bool, Status) that
// clash with its names.
#include <gtest/gtest.h>

#include "desktop/platform_window_selection.hpp"
#include "platform/control_listener.hpp"
#include "platform/platform_windows.hpp"
#include "platform/x11_desktop_backend.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace mirevan;

namespace {

pid_t spawn_program(std::vector<std::string> arguments, int keep_fd = -1)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    if (keep_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(null_fd);
    return spawned == 0 ? pid : -1;
}

void end_program(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Every test process gets an X server and a window manager of its own, so
// that the synthetic input of one test never reaches another running in
// parallel. Without Xvfb the tests use $DISPLAY as it is.
class GtkEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // No accessibility bridge and no session bus: GTK would otherwise
        // autolaunch daemons that outlive the test.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        start_private_display();
        display_ready = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    }

    void TearDown() override
    {
        end_program(m_window_manager);
        end_program(m_server);
    }

    static inline bool display_ready { false };

private:
    void start_private_display()
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return;
        // Xvfb picks a free display number and writes it to descriptor 3.
        m_server = spawn_program({ "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, pipe_fds[1]);
        ::close(pipe_fds[1]);
        std::string number;
        char c = 0;
        pollfd fd { pipe_fds[0], POLLIN, 0 };
        while (m_server > 0 && ::poll(&fd, 1, 10000) > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe_fds[0]);
        if (number.empty()) {
            end_program(m_server);
            m_server = -1;
            return;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        m_window_manager = spawn_program({ "openbox", "--sm-disable" });
        // Wait for the window manager to announce itself (up to 20 s on a
        // loaded machine; the tests that need it skip without it).
        if (auto* display = XOpenDisplay(nullptr)) {
            Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
            for (int i = 0; i < 400 && m_window_manager > 0; ++i) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0;
                unsigned long remaining = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data);
                if (data)
                    XFree(data);
                if (count == 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            XCloseDisplay(display);
        }
    }

    pid_t m_server { -1 };
    pid_t m_window_manager { -1 };
};

::testing::Environment* const gtk_environment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

#define REQUIRE_DISPLAY()                                  \
    do {                                                   \
        if (!GtkEnvironment::display_ready)                \
            GTEST_SKIP() << "no X display to test against"; \
    } while (0)

// Windows made on a connection of their own, as another client would.
class OtherClient {
public:
    OtherClient()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~OtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    Display* display() const { return m_display; }

    Window create(int x, int y, unsigned width, unsigned height)
    {
        XSetWindowAttributes attributes {};
        attributes.background_pixel = WhitePixel(m_display, DefaultScreen(m_display));
        return XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent, InputOutput,
            CopyFromParent, CWBackPixel, &attributes);
    }

    void set_cardinals(Window window, char const* property, std::vector<long> values, Atom type = XA_CARDINAL)
    {
        XChangeProperty(m_display, window, atom(property), type, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(values.data()), static_cast<int>(values.size()));
    }

    Atom atom(char const* name) { return XInternAtom(m_display, name, False); }

    void sync() { XSync(m_display, False); }

private:
    Display* m_display;
};

Display* gdk_xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

TEST(EwmhWindowReader, reads_what_a_client_set_on_its_window)
{
    REQUIRE_DISPLAY();
    OtherClient other;
    auto window = other.create(40, 50, 300, 200);
    other.set_cardinals(window, "_NET_WM_PID", { 424242 });
    other.set_cardinals(window, "_NET_WM_WINDOW_TYPE", { long(other.atom("_NET_WM_WINDOW_TYPE_UTILITY")) }, XA_ATOM);
    other.set_cardinals(window, "_NET_WM_STATE", { long(other.atom("_NET_WM_STATE_ABOVE")), long(other.atom("_MIREVAN_UNKNOWN")) }, XA_ATOM);
    other.set_cardinals(window, "_NET_WM_WINDOW_OPACITY", { long(0x80000000u) });
    other.set_cardinals(window, "_NET_FRAME_EXTENTS", { 1, 2, 20, 3 });
    other.set_cardinals(window, "_GTK_FRAME_EXTENTS", { 10, 11, 12, 13 });
    other.set_cardinals(window, "_NET_WM_DESKTOP", { 1 });
    other.sync();

    auto record = platform_windows::read_ewmh_window(gdk_xdisplay(), window);
    EXPECT_EQ(record.id, window);
    EXPECT_EQ(record.pid, 424242);
    EXPECT_FALSE(record.viewable);
    EXPECT_EQ(record.desktop, 1u);
    EXPECT_EQ(record.types, std::vector<std::string> { "_NET_WM_WINDOW_TYPE_UTILITY" });
    EXPECT_EQ(record.states, (std::vector<std::string> { "_NET_WM_STATE_ABOVE", "" }));
    EXPECT_EQ(record.opacity, 0x80000000u);
    ASSERT_TRUE(record.frame_extents);
    EXPECT_EQ(record.frame_extents->left, 1);
    EXPECT_EQ(record.frame_extents->right, 2);
    EXPECT_EQ(record.frame_extents->top, 20);
    EXPECT_EQ(record.frame_extents->bottom, 3);
    ASSERT_TRUE(record.gtk_frame_extents);
    EXPECT_EQ(record.gtk_frame_extents->bottom, 13);
    ASSERT_TRUE(record.client);
    EXPECT_EQ(record.client->x, 40);
    EXPECT_EQ(record.client->y, 50);
    EXPECT_EQ(record.client->width, 300);
    EXPECT_EQ(record.client->height, 200);
}

TEST(EwmhWindowReader, a_window_without_a_pid_property_is_traced_to_its_client)
{
    REQUIRE_DISPLAY();
    OtherClient other;
    auto window = other.create(0, 0, 10, 10);
    other.sync();
    // The other connection is this process's own.
    EXPECT_EQ(platform_windows::window_pid(gdk_xdisplay(), window), ::getpid());
}

TEST(EwmhWindowReader, a_vanished_window_reads_as_empty_and_nothing_crashes)
{
    REQUIRE_DISPLAY();
    OtherClient other;
    auto window = other.create(0, 0, 10, 10);
    other.set_cardinals(window, "_NET_WM_PID", { 4242 });
    other.sync();
    XDestroyWindow(other.display(), window);
    other.sync();

    auto* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    auto record = platform_windows::read_ewmh_window(gdk_xdisplay(), window);
    gdk_x11_display_error_trap_pop_ignored(display);
    // Its pid may still be known: the X-Resource extension names the client
    // by the id's range, which outlives the window.
    EXPECT_FALSE(record.client);
    EXPECT_FALSE(record.desktop);
    EXPECT_FALSE(record.viewable);
    EXPECT_TRUE(record.types.empty());
    // The list reader traps errors by itself.
    (void)platform_windows::read_window_list();
}

bool window_manager_running()
{
    auto* display = gdk_xdisplay();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
        XA_WINDOW, &type, &format, &count, &remaining, &data);
    bool running = data && count == 1;
    if (data)
        XFree(data);
    return running;
}

// The limit only bounds how long a failure takes: the window manager is a
// process of its own, which a loaded machine (ctest runs many of these test
// processes at once, each with its own X server) may hold up for seconds.
template<typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        while (gtk_events_pending())
            gtk_main_iteration();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

TEST(EwmhWindowList, the_active_window_of_another_process_is_the_platform)
{
    REQUIRE_DISPLAY();
    if (!window_manager_running())
        GTEST_SKIP() << "no EWMH window manager";
    OtherClient other;
    auto window = other.create(100, 100, 480, 320);
    constexpr long fake_pid = 777777;
    other.set_cardinals(window, "_NET_WM_PID", { fake_pid });
    XMapWindow(other.display(), window);
    other.sync();

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = other.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    auto activate = [&] {
        XSendEvent(other.display(), DefaultRootWindow(other.display()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        other.sync();
    };

    std::optional<desktop::WindowList> list;
    ASSERT_TRUE(wait_until([&] {
        activate();
        list = platform_windows::read_window_list();
        return list && list->front_pid == fake_pid;
    })) << "the window manager never made the window active";

    auto picked = desktop::select_platform_windows(::getpid(), *list, {});
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].id, window);
    // The platform is the window manager's frame around the client: the
    // client's parent window, border included.
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned child_count = 0;
    ASSERT_TRUE(XQueryTree(other.display(), window, &root, &parent, &children, &child_count));
    if (children)
        XFree(children);
    ASSERT_NE(parent, root) << "the window manager did not reparent the window";
    int frame_x = 0;
    int frame_y = 0;
    unsigned frame_width = 0;
    unsigned frame_height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    ASSERT_TRUE(XGetGeometry(other.display(), parent, &root, &frame_x, &frame_y, &frame_width, &frame_height, &border, &depth));
    EXPECT_EQ(picked[0].x, frame_x);
    EXPECT_EQ(picked[0].y, frame_y);
    EXPECT_EQ(picked[0].width, frame_width + 2 * border);
    EXPECT_EQ(picked[0].height, frame_height + 2 * border);
    EXPECT_GT(picked[0].height, 320) << "a title bar is part of the frame";
    XDestroyWindow(other.display(), window);
    other.sync();
}

TEST(X11DesktopBackend, reports_monitors_and_the_pointer_in_device_pixels)
{
    REQUIRE_DISPLAY();
    auto backend = platform::make_x11_desktop_backend();
    auto monitors = backend->monitors();
    ASSERT_FALSE(monitors.empty());
    int primaries = 0;
    for (auto const& monitor : monitors) {
        primaries += monitor.primary ? 1 : 0;
        EXPECT_GT(monitor.bounds.width, 0);
        EXPECT_GT(monitor.work_area.width, 0);
        EXPECT_LE(monitor.work_area.width, monitor.bounds.width);
        EXPECT_GE(monitor.scale_factor, 1);
    }
    EXPECT_EQ(primaries, 1);

    OtherClient other;
    XWarpPointer(other.display(), None, DefaultRootWindow(other.display()), 0, 0, 0, 0, 321, 123);
    other.sync();
    auto cursor = backend->cursor_position();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->x, 321);
    EXPECT_EQ(cursor->y, 123);
}

// The work area is read from the X server once, not at every question (the
// lure game asks about fourteen times a second), and again once the root
// window's work area changes.
TEST(X11DesktopBackend, reads_the_work_area_again_only_once_it_changes)
{
    REQUIRE_DISPLAY();
    auto backend = platform::make_x11_desktop_backend();
    OtherClient other;
    auto const root = DefaultRootWindow(other.display());
    auto set_work_area = [&](long height) {
        other.set_cardinals(root, "_NET_WORKAREA", { 0, 0, 1280, height });
        other.sync();
    };
    // The first monitor's work area, once the program has heard of a change.
    auto work_area_height_becomes = [&](long height) {
        for (int i = 0; i < 200; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) { }
            auto const monitors = backend->monitors();
            if (!monitors.empty() && monitors.front().work_area.height == height)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    set_work_area(760);
    ASSERT_TRUE(work_area_height_becomes(760));
    auto const sent = XNextRequest(gdk_xdisplay());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(backend->monitors().front().work_area.height, 760);
    EXPECT_EQ(XNextRequest(gdk_xdisplay()), sent) << "the work area was asked of the X server again";
    set_work_area(700);
    EXPECT_TRUE(work_area_height_becomes(700));
    set_work_area(800);
    EXPECT_TRUE(work_area_height_becomes(800));
}

// Runs xdotool with these arguments and waits for it.
bool xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    pid_t pid = spawn_program(arguments);
    if (pid <= 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_xdotool() { return xdotool({ "version" }); }

class RawInputListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GtkEnvironment::display_ready)
            GTEST_SKIP() << "no X display to test against";
        if (!have_xdotool())
            GTEST_SKIP() << "xdotool is not installed";
        // The listener's thread reports; the pointer's events go to the pet
        // window.
        app.main_thread = false;
        app.add_window("main");
        // The raw events are selected before start returns: input sent from
        // now on waits on the connection for the listener's thread.
        listener = std::move(control_listener::start(app).value());
        ASSERT_TRUE(listener->listening());
    }
    void TearDown() override
    {
        if (listener)
            listener->stop();
    }

    // For input without clicks of its own: sends a left click where the
    // pointer is, as a marker, and waits until the listener has reported it.
    // It reports input in order, so every event of the input sent before
    // has arrived then. Gives the events before the marker.
    std::vector<test::SentEvent> settle()
    {
        auto is_pointer = [](test::SentEvent const& event) { return event.event == "pal-global-pointer"; };
        EXPECT_TRUE(xdotool({ "click", "1" }));
        EXPECT_TRUE(app.events.wait_until([&](std::vector<test::SentEvent> const& events) {
            return std::any_of(events.begin(), events.end(), [&](auto const& event) { return is_pointer(event) && event.payload == "left-up"; });
        })) << "the marker click never arrived";
        auto events = app.events();
        events.erase(std::find_if(events.begin(), events.end(), is_pointer), events.end());
        return events;
    }

    test::FakeApp app;
    std::unique_ptr<control_listener::Listener> listener;
};

TEST_F(RawInputListener, reports_ready_once_at_start)
{
    EXPECT_EQ(app.events.count("pal-control-listener-status", "ready"), 1u);
}

TEST_F(RawInputListener, a_control_double_tap_is_one_control_double)
{
    app.events.clear();
    ASSERT_TRUE(xdotool({ "key", "--delay", "200", "Control_L", "Control_L" }));
    auto events = settle();
    EXPECT_EQ(app.events.count("pal-control-double"), 1u);
    EXPECT_EQ(app.events.count("pal-option-state"), 0u);
    EXPECT_EQ(app.events.count("pal-play-toggle"), 0u);
}

TEST_F(RawInputListener, an_alt_double_tap_toggles_play_and_reports_the_held_state)
{
    app.events.clear();
    ASSERT_TRUE(xdotool({ "key", "--delay", "200", "Alt_L", "Alt_R" }));
    auto events = settle();
    std::vector<std::string> sequence;
    for (auto const& event : events)
        sequence.push_back(event.event + (event.payload.is_null() ? "" : "=" + event.payload.dump()));
    EXPECT_EQ(sequence, (std::vector<std::string> { "pal-option-state=true", "pal-option-state=false", "pal-option-state=true",
                            "pal-play-toggle", "pal-option-state=true", "pal-option-state=false" }));
    for (auto const& event : events)
        EXPECT_EQ(event.target, "*");
}

TEST_F(RawInputListener, slow_taps_altgr_and_other_keys_send_nothing)
{
    app.events.clear();
    ASSERT_TRUE(xdotool({ "key", "--delay", "500", "Control_L", "Control_L" }));
    ASSERT_TRUE(xdotool({ "key", "--delay", "150", "ISO_Level3_Shift", "ISO_Level3_Shift", "Shift_L", "Shift_L", "a", "a" }));
    settle();
    EXPECT_EQ(app.events.count("pal-control-double"), 0u);
    EXPECT_EQ(app.events.count("pal-play-toggle"), 0u);
    EXPECT_EQ(app.events.count("pal-option-state"), 0u);
}

TEST_F(RawInputListener, a_press_drag_and_release_reach_the_pet_window)
{
    app.events.clear();
    // Absolute moves, as xdotool and remote desktops make them, come without
    // raw motion; the relative one has it.
    ASSERT_TRUE(xdotool({ "mousemove", "200", "200", "mousedown", "1", "sleep", "0.1", "mousemove", "260", "240", "sleep", "0.1",
        "mousemove_relative", "20", "20", "sleep", "0.1", "mouseup", "1", "click", "3" }));
    // The right click comes last: with it, everything has arrived.
    EXPECT_TRUE(app.events.wait_until([](std::vector<test::SentEvent> const& events) {
        return std::any_of(events.begin(), events.end(), [](auto const& event) { return event.payload == "right-down"; });
    }));
    auto events = app.events();
    std::vector<std::string> kinds;
    for (auto const& event : events) {
        EXPECT_EQ(event.target, "main");
        EXPECT_EQ(event.event, "pal-global-pointer");
        if (kinds.empty() || kinds.back() != event.payload.get<std::string>())
            kinds.push_back(event.payload.get<std::string>());
    }
    EXPECT_EQ(kinds, (std::vector<std::string> { "left-down", "left-dragged", "left-up", "right-down" }));
}

// Standard error goes to a file while this lives; the text so far can be
// read at any time.
class StderrFile {
public:
    StderrFile()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    StderrFile(StderrFile const&) = delete;
    StderrFile& operator=(StderrFile const&) = delete;

    std::string text() const
    {
        std::fflush(stderr);
        std::ifstream in(path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path() const { return m_dir.path() / "stderr"; }

    test::TempDir m_dir;
    int m_saved { -1 };
};

TEST(RawInputListenerWithoutDisplay, warns_once_in_x11_terms_and_keeps_retrying_quietly)
{
    test::FakeApp app;
    app.main_thread = false;
    std::string err;
    {
        StderrFile captured;
        auto listener = std::move(control_listener::start(app, { ":9999", 1 }).value());
        // Two retries (a second apart) must pass without another line.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(listener->listening());
        listener->stop();
        err = captured.text();
    }
    EXPECT_EQ(err,
        "warning: cannot listen to global input on the X display :9999 (no connection or no XInput 2); "
        "Control double taps and mouse events outside the pet are ignored until it works (retrying every 1 s)\n");
    EXPECT_EQ(app.events.count("pal-control-listener-status", "permission-needed"), 1u);
}

}
