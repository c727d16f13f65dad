#include "shell/surface_backend.hpp"

#include "platform/gdk_display.hpp"
#include "shell/callback_guard.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/settings_window.hpp"
#include "shell/web_window.hpp"
#include "surface_windows/commands.hpp"
#include "surface_windows/manager.hpp"
#include "surface_windows/windows.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cmath>
#include <memory>
#include <thread>

namespace mirevan::shell {

namespace {

constexpr char const* pages_resource_folder = "/app/mirevan/pages/";

WebWindow* as_web_window(ShellWindow& window) { return dynamic_cast<WebWindow*>(&window); }

Result<GtkWindow*> gtk_window_of(ShellWindow& window)
{
    auto* web = as_web_window(window);
    if (!web)
        return make_error("NSWindow unavailable");
    return web->gtk_window();
}

bool page_is_embedded(std::string_view page)
{
    auto path = std::string(pages_resource_folder) + std::string(page);
    return g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

// The longest wait for a page's first content before the window is shown
// anyway (a web process that hangs or crashes never reports it).
constexpr guint page_load_fallback_ms = 5000;

// Run in the page once it has loaded: resolves when the page's root element
// holds what the page rendered (the pages render a moment after their load
// event), or after 2 s. A mutation observer, not a timer: a hidden page's
// timers may be throttled.
constexpr char const* first_content_script = R"js(
const root = document.getElementById('root');
if (!root || root.childElementCount > 0) return true;
await new Promise((done) => {
  const observer = new MutationObserver(() => {
    if (root.childElementCount === 0) return;
    observer.disconnect();
    done();
  });
  observer.observe(root, { childList: true });
  setTimeout(() => { observer.disconnect(); done(); }, 2000);
});
return true;
)js";

// One wait for a view's first content: its load's end, then the page's
// answer to first_content_script; the fallback timer ends the wait at any
// point. The task runs once; the wait is freed once no script answer is
// outstanding.
struct PageLoadWait {
    GObjectPtr<WebKitWebView> view;
    gulong handler { 0 };
    guint timer { 0 };
    bool script_pending { false };
    bool done { false };
    std::function<void()> then;

    static void complete(PageLoadWait* wait)
    {
        if (wait->handler)
            g_signal_handler_disconnect(wait->view.get(), wait->handler);
        wait->handler = 0;
        if (wait->timer)
            g_source_remove(wait->timer);
        wait->timer = 0;
        if (!wait->done) {
            wait->done = true;
            auto then = std::move(wait->then);
            guarded("a page load wait", [&] { then(); });
        }
        if (!wait->script_pending)
            delete wait;
    }

    static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        auto* wait = static_cast<PageLoadWait*>(data);
        g_signal_handler_disconnect(view, wait->handler);
        wait->handler = 0;
        wait->script_pending = true;
        webkit_web_view_call_async_javascript_function(view, first_content_script, -1, nullptr, nullptr, nullptr, nullptr, content_cb, wait);
    }

    static void content_cb(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* wait = static_cast<PageLoadWait*>(data);
        GError* error = nullptr;
        (void)GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
        // A page that could not run the script is shown as it is.
        if (error)
            g_error_free(error);
        wait->script_pending = false;
        complete(wait);
    }

    static gboolean fallback_cb(gpointer data)
    {
        auto* wait = static_cast<PageLoadWait*>(data);
        wait->timer = 0;
        complete(wait);
        return G_SOURCE_REMOVE;
    }
};

// Set on a surface's view from its creation until its first load ends: the
// view may not say it is loading until the web process has started the load.
constexpr char const* first_load_pending_key = "mirevan-first-load-pending";

void first_load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
        g_object_set_data(G_OBJECT(view), first_load_pending_key, nullptr);
}

// Asks the page whether it may be released (the page runtime's
// `__mirevanMayRelease`, which also saves what the user would miss); a page
// without the hook may go.
constexpr char const* may_release_script = R"js(
const ask = window.__mirevanMayRelease;
return typeof ask === 'function' ? ask() !== false : true;
)js";

// The end-to-end tests shorten the release delay with this variable.
constexpr char const* release_delay_variable = "MIREVAN_TEST_RELEASE_DELAY_MS";

}

bool GtkSurfaceBackend::provides_page(surface_windows::SurfaceWindowSpec const& spec) const { return page_is_embedded(spec.page); }

bool GtkSurfaceBackend::page_loading(ShellWindow& window)
{
    auto* web = as_web_window(window);
    if (!web)
        return false;
    auto* view = web->web_view();
    return g_object_get_data(G_OBJECT(view), first_load_pending_key) || webkit_web_view_is_loading(view);
}

void GtkSurfaceBackend::when_page_loaded(ShellWindow& window, std::function<void()> then)
{
    if (!page_loading(window)) {
        then();
        return;
    }
    auto* wait = new PageLoadWait;
    wait->view = GObjectPtr<WebKitWebView>::retain(as_web_window(window)->web_view());
    wait->then = std::move(then);
    wait->handler = g_signal_connect(wait->view.get(), "load-changed", G_CALLBACK(PageLoadWait::load_changed_cb), wait);
    wait->timer = g_timeout_add(page_load_fallback_ms, PageLoadWait::fallback_cb, wait);
}

Result<ShellWindow*> GtkSurfaceBackend::create_window(AppHandle& app, surface_windows::SurfaceWindowSpec const& spec)
{
    auto* application = dynamic_cast<Application*>(&app);
    if (!application)
        return make_error("windows cannot be created here");
    if (!page_is_embedded(spec.page))
        return make_error("the page " + std::string(spec.page) + " is not part of this build");

    WindowDefinition definition;
    definition.label = std::string(spec.label);
    definition.page = std::string(spec.page);
    definition.title = std::string(spec.title);
    definition.width = static_cast<int>(std::lround(spec.width));
    definition.height = static_cast<int>(std::lround(spec.height));
    definition.visible = false;
    definition.focus_at_creation = false;
    definition.transparent = spec.transparent;
    // Every surface page is one rounded panel (the pages' --radius-shell).
    definition.corner_radius = 18;
    definition.decorations = !spec.frameless;
    definition.always_on_top = spec.always_on_top;
    definition.resizable = spec.resizable;
    // The shadow is the compositor's to draw, and X11 hands a click on an
    // inactive window to it at once: neither flag needs a request here.
    // The settings page has avatar previews the shell draws over it.
    auto const make = spec.label == menu_surface_label ? make_window<SettingsWindow> : make_window<WebWindow>;
    auto* window = application->create_window(definition, make);
    if (!window)
        return make_error("unable to create the window \"" + definition.label + "\"");
    // The pet and the windows the user opens all float above other windows,
    // and among those the window manager puts on top the last one raised:
    // the pet, whenever it is clicked or takes the keyboard for the
    // composer. An enlarged pet then lay over settings and took the clicks
    // meant for it. A window transient for the pet is kept above it by the
    // window manager, whatever raises the pet.
    if (auto* pet = application->web_window(pet_window_label))
        gtk_window_set_transient_for(window->gtk_window(), pet->gtk_window());
    g_object_set_data(G_OBJECT(window->web_view()), first_load_pending_key, GINT_TO_POINTER(1));
    g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(first_load_changed_cb), nullptr);
    if (spec.resizable) {
        GdkGeometry geometry {};
        geometry.min_width = static_cast<int>(std::lround(spec.min_width));
        geometry.min_height = static_cast<int>(std::lround(spec.min_height));
        gtk_window_set_geometry_hints(window->gtk_window(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    return static_cast<ShellWindow*>(window);
}

Result<void> GtkSurfaceBackend::set_always_on_top(ShellWindow& window, bool on_top)
{
    MIREVAN_TRY_ASSIGN(auto* gtk, gtk_window_of(window));
    gtk_window_set_keep_above(gtk, on_top);
    return {};
}

Result<void> GtkSurfaceBackend::set_skip_taskbar(ShellWindow& window, bool skip)
{
    MIREVAN_TRY_ASSIGN(auto* gtk, gtk_window_of(window));
    gtk_window_set_skip_taskbar_hint(gtk, skip);
    return {};
}

Result<void> GtkSurfaceBackend::set_decorations(ShellWindow& window, bool decorated)
{
    MIREVAN_TRY_ASSIGN(auto* gtk, gtk_window_of(window));
    gtk_window_set_decorated(gtk, decorated);
    return {};
}

Result<void> GtkSurfaceBackend::focus(ShellWindow& window)
{
    auto* web = as_web_window(window);
    if (!web)
        return make_error("NSWindow unavailable");
    // The window itself was activated by the panel's keyboard request; this
    // puts the keyboard inside it on the page.
    gtk_widget_grab_focus(GTK_WIDGET(web->web_view()));
    return {};
}

Result<void> GtkSurfaceBackend::close(AppHandle& app, ShellWindow& window)
{
    auto* application = dynamic_cast<Application*>(&app);
    if (!application || !application->destroy_window(window.label()))
        return make_error("no such window to close");
    return {};
}

void GtkSurfaceBackend::run_later(std::chrono::milliseconds delay, std::function<void()> task)
{
    g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(delay.count()), [](gpointer data) -> gboolean {
        guarded("a delayed surface task", [&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::chrono::milliseconds GtkSurfaceBackend::release_delay() const
{
    if (char const* text = g_getenv(release_delay_variable)) {
        char* end = nullptr;
        auto value = g_ascii_strtoull(text, &end, 10);
        if (end && end != text && *end == '\0' && value <= 3'600'000)
            return std::chrono::milliseconds(value);
    }
    return SurfaceWindowBackend::release_delay();
}

void GtkSurfaceBackend::when_release_allowed(ShellWindow& window, std::function<void(bool)> then)
{
    auto* web = as_web_window(window);
    if (!web) {
        then(true);
        return;
    }
    auto* pending = new std::function<void(bool)>(std::move(then));
    // The view is held until the answer: the window may go meanwhile.
    auto* view = WEBKIT_WEB_VIEW(g_object_ref(web->web_view()));
    webkit_web_view_call_async_javascript_function(view, may_release_script, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> then(static_cast<std::function<void(bool)>*>(data));
            // The view's reference taken for the call, let go once answered.
            auto const held_view = GObjectPtr<GObject>::adopt(source);
            GError* error = nullptr;
            bool allowed = true;
            auto const value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
            if (value && jsc_value_is_boolean(value.get()))
                allowed = jsc_value_to_boolean(value.get());
            // A page that cannot answer (still loading, crashed) holds nothing worth keeping.
            if (error)
                g_error_free(error);
            guarded("a release answer", [&] { (*then)(allowed); });
        },
        pending);
}

std::optional<PhysicalPoint> GtkSurfaceBackend::cursor_position(AppHandle&) { return platform::read_gdk_pointer(); }

std::optional<std::vector<Monitor>> GtkSurfaceBackend::monitors(AppHandle&) { return platform::read_gdk_monitors(); }

void GtkSurfaceBackend::spawn(AppHandle& app, std::function<void()> task)
{
    if (auto* application = dynamic_cast<Application*>(&app)) {
        application->async_runtime().spawn(std::move(task));
        return;
    }
    std::thread(std::move(task)).detach();
}

Result<void> GtkSurfaceBackend::show_markers(AppHandle&, surface_windows::MarkerOverlayShow const& show)
{
    if (!m_markers)
        m_markers = std::make_unique<MarkerOverlay>();
    m_markers->show(show);
    return {};
}

Result<void> GtkSurfaceBackend::hide_markers(AppHandle&)
{
    if (m_markers)
        m_markers->hide();
    return {};
}

// The auxiliary pages' web process, as the tray's menu starts it.
void GtkSurfaceBackend::prepare_window(AppHandle& app)
{
    if (auto* application = dynamic_cast<Application*>(&app))
        application->handle_menu_opened();
}

std::chrono::steady_clock::time_point GtkSurfaceBackend::now() { return std::chrono::steady_clock::now(); }

void GtkSurfaceBackend::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void handle_surface_window_event(Application& app, WebWindow& window, WindowEventKind kind)
{
    auto event = surface_windows::SurfaceWindowEvent::Other;
    if (kind == WindowEventKind::CloseRequested)
        event = surface_windows::SurfaceWindowEvent::CloseRequested;
    else if (kind == WindowEventKind::Destroyed)
        event = surface_windows::SurfaceWindowEvent::Destroyed;
    surface_windows::handle_window_event(app, window, event);
}

}
