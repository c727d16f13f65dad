#include "shell/application.hpp"

#include "core/app_info.hpp"
#include "core/event_names.hpp"
#include "core/files.hpp"
#include "core/window_labels.hpp"
#include "platform/auxiliary_process_environment.hpp"
#include "platform/control_listener.hpp"
#include "platform/default_handler.hpp"
#include "platform/malloc_retention.hpp"
#include "platform/work_area_watch.hpp"
#include "shell/callback_guard.hpp"
#include "shell/main_context.hpp"
#include "shell/pet_window.hpp"
#include "shell/schemes.hpp"

#include <glib-unix.h>

#include <csignal>
#include <utility>
#include <cstdlib>
#include <cstdio>

namespace mirevan::shell {

Builder& Builder::with_dialogs()
{
    m_dialogs = true;
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook)
{
    m_window_event = std::move(hook);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHook hook)
{
    m_menu_event = std::move(hook);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(ipc::CommandTable table)
{
    m_table = std::make_shared<ipc::CommandTable>(std::move(table));
    return *this;
}

namespace {

// WebKit's memory pressure handler in the web process: every 30 s (its own
// default) it compares the process's memory with these thresholds. Each
// look reads and parses the process's whole /proc/self/smaps, 20 to 30 ms
// of the web main thread on a slow machine: at 10 s that was a third of a
// point of a core in each web process, the pet's at rest too. A resting
// pet's web process holds 50 to 70 MB; once the auxiliary windows have been
// opened (and hidden) it holds 250 to 330 MB. Above 120 MB it releases what
// it can without harm (font, glyph and image caches, freed malloc memory):
// 20 to 30 MB with every window opened. The critical release (a full
// collection and all compiled script thrown away, at a cost to the pet's
// frame loop) would start at 900 MB, and the process is never killed.
WebKitMemoryPressureSettings* web_process_memory_pressure()
{
    auto* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 1000);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.12);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.9);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    webkit_memory_pressure_settings_set_poll_interval(settings, 30);
    return settings;
}

// How long a blank view started for a menu's pick waits for an auxiliary
// window before it goes with its process.
constexpr guint spare_view_lifetime_s = 10;

gboolean quit_signal_cb(gpointer data)
{
    static_cast<Application*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
}

std::string event_message(std::string_view event, Json const& payload)
{
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    return dump_json(message);
}

}

Application::Application(Builder builder, Context context)
    : m_context(std::move(context))
    , m_table(builder.m_table ? std::move(builder.m_table) : std::make_shared<ipc::CommandTable>())
    , m_dialogs(builder.m_dialogs)
    , m_window_event(std::move(builder.m_window_event))
    , m_menu_event(std::move(builder.m_menu_event))
    , m_setup(std::move(builder.m_setup))
    , m_main_thread(std::this_thread::get_id())
{
    platform::limit_malloc_retention();
    platform::reserve_auxiliary_process_environment();
    m_runtime = std::make_unique<ipc::AsyncRuntime>(4);
    m_router = std::make_unique<ipc::Router>(*m_table, *this, *m_runtime);
}

Application::~Application()
{
    // The listener's thread calls into the application: it ends first.
    services().set<control_listener::Listener>(nullptr);
    m_loop_running = false;
    if (m_display_change_source != 0)
        g_source_remove(m_display_change_source);
    m_windows.clear();
    drop_spare_auxiliary_view();
    if (m_runtime)
        m_runtime->join();
}

void Application::create_web_context()
{
    // One persistent data manager for every view: local storage survives a
    // restart and its "storage" event reaches the other windows.
    auto storage_dir = m_context.data_dir / "webview";
    auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / std::string(bundle_identifier);
    (void)ensure_directory(storage_dir);
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new("base-data-directory",
        storage_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    auto* pressure = web_process_memory_pressure();
    m_web_context = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(m_web_context.get(), FALSE);
    register_schemes(m_web_context.get(), m_asset_scope);
}

Result<int> Application::run()
{
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("cannot open the display: set DISPLAY to an X11 display (or run under Xvfb)");
    create_web_context();

    // The main window is the pet's.
    if (!create_window(m_context.main_window, make_window<PetWindow>))
        return make_error("unable to create the window \"" + m_context.main_window.label + "\"");

    // Windows shaped for a desktop without a compositor get their full
    // outline back when one starts, and the reverse.
    g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
        guarded("a compositing change", [&] {
            auto* self = static_cast<Application*>(data);
            for (auto& [label, window] : self->m_windows)
                window->apply_visible_region();
        });
    }), this);

    watch_display_changes();

    g_unix_signal_add(SIGINT, quit_signal_cb, this);
    g_unix_signal_add(SIGTERM, quit_signal_cb, this);

    // The setup hook runs once the loop is ready, with the pet window there.
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
        auto* self = static_cast<Application*>(data);
        if (!self->m_setup)
            return G_SOURCE_REMOVE;
        Result<void> result = make_error("setup failed");
        try {
            result = self->m_setup(*self);
        } catch (std::exception const& error) {
            result = make_error(error.what());
        } catch (...) {
        }
        if (!result) {
            self->m_setup_error = result.error();
            gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
    }, this, nullptr);

    m_loop_running = true;
    gtk_main();
    m_loop_running = false;

    if (m_setup_error)
        return make_error("Failed to setup app: " + *m_setup_error);
    return m_exit_code;
}

namespace {

// Several notifications arrive for one change (monitors, size, work area):
// the pet window hears of it once, after they settle.
gboolean announce_display_change_cb(gpointer data)
{
    auto* app = static_cast<Application*>(data);
    app->clear_display_change_source();
    guarded("a display change", [&] { (void)app->emit_to(pet_window_label, events::display_changed, Json::object()); });
    return G_SOURCE_REMOVE;
}

}

void Application::schedule_display_change()
{
    if (m_display_change_source == 0)
        m_display_change_source = g_timeout_add(250, announce_display_change_cb, this);
}

void Application::clear_display_change_source() { m_display_change_source = 0; }

void Application::watch_display_changes()
{
    // The screen set, the screen size and the work area (panels and docks)
    // all change where the pet may walk.
    auto* screen = gdk_screen_get_default();
    auto changed = G_CALLBACK(+[](GdkScreen*, gpointer data) {
        guarded("a screen change", [&] { static_cast<Application*>(data)->schedule_display_change(); });
    });
    g_signal_connect(screen, "monitors-changed", changed, this);
    g_signal_connect(screen, "size-changed", changed, this);
    m_work_area_watch = std::make_unique<x11::WorkAreaWatch>(screen, [this] { schedule_display_change(); });
}

WebWindow* Application::create_window(WindowDefinition const& definition, WindowMaker make)
{
    if (m_windows.contains(definition.label))
        return m_windows.find(definition.label)->second.get();
    // The main window's page has a web process of its own; the other windows'
    // pages share a second one. WebKit frees little of what a page held when
    // its view goes, but a process whose last view goes ends: once every
    // other window has been released, the memory their pages left behind
    // returns with it.
    WebKitWebView* related = nullptr;
    auto const& main_label = m_context.main_window.label;
    bool const auxiliary = definition.label != main_label;
    if (auxiliary) {
        for (auto const& [label, window] : m_windows) {
            if (label != main_label) {
                related = window->web_view();
                break;
            }
        }
        // The process a menu started ahead of this window.
        if (!related)
            related = m_spare_view.get();
    }
    auto window = make(*this, definition, related);
    auto* raw = window.get();
    m_windows.emplace(definition.label, std::move(window));
    // The new page holds the process now: the blank view has done its work.
    if (auxiliary)
        drop_spare_auxiliary_view();
    return raw;
}

void Application::handle_menu_opened() { prepare_auxiliary_process(); }

void Application::prepare_auxiliary_process()
{
    auto const& main_label = m_context.main_window.label;
    for (auto const& [label, window] : m_windows) {
        if (label != main_label)
            return;
    }
    if (!m_spare_view) {
        // Unrelated to the pet's view, so in a process of its own: the one
        // the auxiliary pages share. Loading a blank page starts it.
        m_spare_view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), nullptr)));
        webkit_web_view_load_uri(m_spare_view.get(), "about:blank");
    }
    // Unused, it goes a short while after the menu was last shown: a menu
    // closed without a pick leaves nothing behind.
    if (m_spare_timeout)
        g_source_remove(m_spare_timeout);
    m_spare_timeout = g_timeout_add_seconds(spare_view_lifetime_s, [](gpointer data) -> gboolean {
        auto* self = static_cast<Application*>(data);
        self->m_spare_timeout = 0;
        guarded("dropping the spare auxiliary view", [&] { self->drop_spare_auxiliary_view(); });
        return G_SOURCE_REMOVE;
    }, this);
}

void Application::drop_spare_auxiliary_view()
{
    if (m_spare_timeout)
        g_source_remove(m_spare_timeout);
    m_spare_timeout = 0;
    if (!m_spare_view)
        return;
    auto const view = std::exchange(m_spare_view, {});
    gtk_widget_destroy(GTK_WIDGET(view.get()));
}

bool Application::destroy_window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return false;
    auto* window = it->second.release();
    m_windows.erase(it);
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, window,
        [](gpointer data) { delete static_cast<WebWindow*>(data); });
    return true;
}

WebWindow* Application::web_window(std::string_view label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> Application::window_labels() const
{
    std::vector<std::string> labels;
    for (auto const& [label, window] : m_windows)
        labels.push_back(label);
    return labels;
}

ShellWindow* Application::window(std::string_view label) { return web_window(label); }

void Application::dispatch_request(ipc::CommandRequest request, ipc::Responder responder)
{
    m_router->dispatch(std::move(request), std::move(responder));
}

void Application::handle_window_event(WebWindow& window, WindowEventKind kind)
{
    if (!m_window_event)
        return;
    try {
        m_window_event(*this, window, kind);
    } catch (std::exception const& error) {
        std::fprintf(stderr, "warning: window event handler failed: %s\n", error.what());
    }
}

void Application::handle_menu_event(std::string const& id)
{
    if (!m_menu_event)
        return;
    try {
        m_menu_event(*this, id);
    } catch (std::exception const& error) {
        std::fprintf(stderr, "warning: menu event handler failed: %s\n", error.what());
    }
}

void Application::emit(std::string_view event, Json const& payload)
{
    auto message = event_message(event, payload);
    (void)run_on_main([this, message] {
        for (auto& [label, window] : m_windows)
            window->deliver_event(message);
    });
}

Result<void> Application::emit_to(std::string_view label, std::string_view event, Json const& payload)
{
    auto message = event_message(event, payload);
    if (on_main_thread()) {
        auto* target = web_window(label);
        if (!target)
            return make_error("window not found: " + std::string(label));
        target->deliver_event(message);
        return {};
    }
    return run_on_main([this, label = std::string(label), message] {
        if (auto* target = web_window(label))
            target->deliver_event(message);
    });
}

bool Application::on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

Result<void> Application::run_on_main(std::function<void()> work)
{
    if (on_main_thread()) {
        work();
        return {};
    }
    if (!m_loop_running)
        return make_error("the event loop is not running");
    post_to_main_context("a main-thread task", std::move(work));
    return {};
}

Result<void> Application::open_uri(std::string const& uri) { return platform::open_with_default_handler(uri); }

bool Application::is_composited() const
{
    auto* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

void Application::request_exit(int code)
{
    m_exit_code = code;
    auto queued = run_on_main([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
    if (!queued) {
        // The loop cannot take the request: leave at once with the code.
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

}
