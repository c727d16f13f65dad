#include "startup/startup.hpp"

#include "ai_chat/config.hpp"
#include "avatars/library.hpp"
#include "config/config_file.hpp"
#include "core/files.hpp"
#include "core/window_labels.hpp"
#include "notifications/cache.hpp"
#include "notifications/commands.hpp"
#include "platform/control_listener.hpp"
#include "platform/screen_context_capture.hpp"
#include "platform/x11_desktop_backend.hpp"
#include "shell/application.hpp"
#include "shell/surface_backend.hpp"
#include "shell/tray.hpp"
#include "shell/web_window.hpp"
#include "surface_windows/commands.hpp"
#include "surface_windows/manager.hpp"
#include "surface_windows/windows.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <utility>

namespace mirevan {

namespace {

// Building the seven auxiliary pages loads them in the pet page's web
// process; at start-up that holds the pet's first frame back by more than
// half a second. So they are built after it: once the pet page has loaded,
// its first layout has resized the pet window and the window has drawn a
// frame after that (or, should that never come, a while after the load).
// Then one window at a time, the next when the page before it has loaded,
// so that the loads do not pile up on the first moments of use.
class DeferredSurfaces {
public:
    static void start(shell::Application& app)
    {
        auto* self = new DeferredSurfaces(app);
        auto* pet = app.web_window(pet_window_label);
        if (!pet) {
            self->begin();
            return;
        }
        self->m_pet = pet;
        auto* window = GTK_WIDGET(pet->gtk_window());
        self->m_configure_handler = g_signal_connect(window, "configure-event", G_CALLBACK(configure_cb), self);
        self->m_draw_handler = g_signal_connect_after(window, "draw", G_CALLBACK(draw_cb), self);
        self->m_load_handler = g_signal_connect(pet->web_view(), "load-changed", G_CALLBACK(pet_load_cb), self);
        if (!webkit_web_view_is_loading(pet->web_view()))
            self->pet_loaded();
    }

private:
    explicit DeferredSurfaces(shell::Application& app)
        : m_app(app)
    {
    }

    // Longest wait for the pet's first layout after its page loaded, and for
    // one auxiliary page to load before the next is built.
    static constexpr guint layout_wait_ms = 2000;
    static constexpr guint page_wait_ms = 1500;

    void pet_loaded()
    {
        if (m_pet_loaded)
            return;
        m_pet_loaded = true;
        m_fallback = g_timeout_add(layout_wait_ms, fallback_cb, this);
    }

    void begin()
    {
        if (m_started)
            return;
        m_started = true;
        if (m_pet) {
            auto* window = GTK_WIDGET(m_pet->gtk_window());
            g_signal_handler_disconnect(window, m_configure_handler);
            g_signal_handler_disconnect(window, m_draw_handler);
            g_signal_handler_disconnect(m_pet->web_view(), m_load_handler);
        }
        if (m_fallback)
            g_source_remove(m_fallback);
        m_fallback = 0;
        schedule_next();
    }

    void schedule_next() { g_idle_add_full(G_PRIORITY_LOW, build_next_cb, this, nullptr); }

    // Builds the next missing window; returns whether one is left to wait for.
    void build_next()
    {
        auto prepared = surface_windows::prepare_next_surface_window(m_app, m_position);
        if (!prepared.more) {
            delete this;
            return;
        }
        auto* web = prepared.window ? dynamic_cast<shell::WebWindow*>(prepared.window) : nullptr;
        if (!web || !webkit_web_view_is_loading(web->web_view())) {
            schedule_next();
            return;
        }
        m_waiting_view = WEBKIT_WEB_VIEW(g_object_ref(web->web_view()));
        m_page_handler = g_signal_connect(m_waiting_view, "load-changed", G_CALLBACK(page_load_cb), this);
        m_fallback = g_timeout_add(page_wait_ms, page_fallback_cb, this);
    }

    void page_done()
    {
        g_signal_handler_disconnect(m_waiting_view, m_page_handler);
        g_object_unref(m_waiting_view);
        m_waiting_view = nullptr;
        if (m_fallback)
            g_source_remove(m_fallback);
        m_fallback = 0;
        schedule_next();
    }

    static void pet_load_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<DeferredSurfaces*>(data)->pet_loaded();
    }

    static gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data)
    {
        auto* self = static_cast<DeferredSurfaces*>(data);
        if (self->m_pet_loaded && self->m_last_size && (self->m_last_size->first != event->width || self->m_last_size->second != event->height))
            self->m_laid_out = true;
        self->m_last_size = std::pair { event->width, event->height };
        return FALSE;
    }

    static gboolean draw_cb(GtkWidget*, cairo_t*, gpointer data)
    {
        auto* self = static_cast<DeferredSurfaces*>(data);
        if (self->m_laid_out)
            self->begin();
        return FALSE;
    }

    static gboolean fallback_cb(gpointer data)
    {
        auto* self = static_cast<DeferredSurfaces*>(data);
        self->m_fallback = 0;
        self->begin();
        return G_SOURCE_REMOVE;
    }

    static gboolean build_next_cb(gpointer data)
    {
        static_cast<DeferredSurfaces*>(data)->build_next();
        return G_SOURCE_REMOVE;
    }

    static void page_load_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<DeferredSurfaces*>(data)->page_done();
    }

    static gboolean page_fallback_cb(gpointer data)
    {
        auto* self = static_cast<DeferredSurfaces*>(data);
        self->m_fallback = 0;
        self->page_done();
        return G_SOURCE_REMOVE;
    }

    shell::Application& m_app;
    shell::WebWindow* m_pet { nullptr };
    gulong m_configure_handler { 0 };
    gulong m_draw_handler { 0 };
    gulong m_load_handler { 0 };
    guint m_fallback { 0 };
    bool m_pet_loaded { false };
    bool m_laid_out { false };
    bool m_started { false };
    std::optional<std::pair<int, int>> m_last_size;
    std::size_t m_position { 0 };
    WebKitWebView* m_waiting_view { nullptr };
    gulong m_page_handler { 0 };
};

void prepare_surface_windows_after_first_frame(shell::Application& app) { DeferredSurfaces::start(app); }

}

Result<void> setup_application(shell::Application& app)
{
    // Temporary files that a write interrupted by a crash or a power loss
    // left beside the settings files.
    remove_interrupted_writes(app.data_dir(), { config::config_file_name, ai_chat::config_file_name, notifications::cache_file_name });

    // 1. The desktop's services, before any command can ask for them (the
    // AI runtime registry comes with the application handle): the X11
    // queries behind the desktop geometry commands, the auxiliary windows'
    // state, windowing backend and hooks, and the tray's unread count.
    auto& services = app.services();
    services.desktop = platform::make_x11_desktop_backend();
    services.surface_manager = surface_windows::new_shared_surface_window_manager();
    services.surface_backend = std::make_shared<shell::GtkSurfaceBackend>();
    services.surface_hooks = surface_windows::make_surface_window_hooks();
    // The unread count that the tray's notifications item shows from its start.
    services.unread_notifications = notifications::make_unread_notifications_source();
    // The screen capture works on an X connection of its own, so that it
    // can run off the main thread; it needs the display and the scale GDK
    // uses.
    if (auto* display = gdk_display_get_default()) {
        auto* root = gdk_get_default_root_window();
        services.screen_capture = platform::make_x11_capture_backend(gdk_display_get_name(display), root ? gdk_window_get_scale_factor(root) : 1);
    }

    // 2. Allow the pages to load installed avatars; a failure stops start-up.
    MIREVAN_TRY(avatars::allow_avatar_asset_directory(app));
    // The window captures a question carries may be shown by the pages too;
    // without them the pet runs on.
    if (auto allowed = screen_context_capture::allow_screenshot_assets(app); !allowed)
        std::fprintf(stderr, "warning: the screenshots folder is not available to the pages: %s\n", allowed.error().c_str());

    // 3. The application becomes an accessory: on X11 there is no dock icon
    // or menu bar to hide, the windows' own hints keep it out of the taskbar.

    // 4. The pet window floats above everything, on every desktop, without
    // decorations and without taking the keyboard. Failures are ignored: the
    // window keeps whatever attributes were applied.
    if (auto* pet = app.web_window(pet_window_label)) {
        auto* window = pet->gtk_window();
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_decorated(window, FALSE);
        (void)pet->configure_pal_panel();
        (void)pet->order_front_without_activation();
    }

    // 5. The tray; without it the application runs on (signals end it).
    if (auto tray = setup_tray(app)) {
        services.tray_items = tray->items;
        services.tray_relabeler = tray->relabeler;
    } else {
        std::fprintf(stderr, "warning: failed to set up tray; continuing without tray: %s\n", tray.error().c_str());
    }

    // 6. The auxiliary windows, created hidden once the pet has painted its
    // first frame, one at a time (anything that needs one earlier builds it
    // at once).
    prepare_surface_windows_after_first_frame(app);

    // 7. The global input listener; its thread runs while the application
    // holds it.
    MIREVAN_TRY_ASSIGN(auto listener, control_listener::start(app));
    services.control_listener = std::move(listener);

    return {};
}

}
