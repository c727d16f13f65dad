#include "startup/startup.hpp"

#include "ai_chat/config.hpp"
#include "app/notifications_tray.hpp"
#include "ai_chat/image.hpp"
#include "avatars/library.hpp"
#include "config/config_file.hpp"
#include "core/app_info.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/window_labels.hpp"
#include "notifications/cache.hpp"
#include "notifications/commands.hpp"
#include "platform/control_listener.hpp"
#include "platform/screen_context_capture.hpp"
#include "platform/x11_desktop_backend.hpp"
#include "shell/application.hpp"
#include "shell/callback_guard.hpp"
#include "shell/sheet_image.hpp"
#include "shell/shown_sheet.hpp"
#include "shell/surface_backend.hpp"
#include "shell/pet_window.hpp"
#include "shell/tray.hpp"
#include "surface_windows/commands.hpp"
#include "surface_windows/manager.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace mirevan {

namespace {

// What waits for the pet's first frame, so that it does not hold that frame
// back: the main thread serves the web process while it starts and the pet
// page while it boots. Once the pet page has loaded, its first layout has
// resized the pet window, the page has asked for the sprite shown (the
// layout's own frame keeps it hidden) and the window has drawn a frame after
// that (or, should that never come, a while after the load), the work runs
// on a low-priority idle.
class AfterPetFrame {
public:
    static void start(shell::Application& app, std::function<void()> work)
    {
        auto* self = new AfterPetFrame(std::move(work));
        auto* pet = dynamic_cast<shell::PetWindow*>(app.web_window(pet_window_label));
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
    explicit AfterPetFrame(std::function<void()> work)
        : m_work(std::move(work))
    {
    }

    // Longest wait for the pet's first layout after its page loaded.
    static constexpr guint layout_wait_ms = 2000;

    void pet_loaded()
    {
        if (m_pet_loaded)
            return;
        m_pet_loaded = true;
        m_fallback = g_timeout_add(layout_wait_ms, fallback_cb, this);
    }

    // Runs the work on a low-priority idle and frees itself.
    void begin()
    {
        if (m_pet) {
            auto* window = GTK_WIDGET(m_pet->gtk_window());
            g_signal_handler_disconnect(window, m_configure_handler);
            g_signal_handler_disconnect(window, m_draw_handler);
            g_signal_handler_disconnect(m_pet->web_view(), m_load_handler);
            m_pet = nullptr;
        }
        if (m_fallback)
            g_source_remove(m_fallback);
        m_fallback = 0;
        g_idle_add_full(G_PRIORITY_LOW, build_cb, this, nullptr);
    }

    static void pet_load_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<AfterPetFrame*>(data)->pet_loaded();
    }

    static gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data)
    {
        auto* self = static_cast<AfterPetFrame*>(data);
        if (self->m_pet_loaded && self->m_last_size && (self->m_last_size->first != event->width || self->m_last_size->second != event->height))
            self->m_laid_out = true;
        self->m_last_size = std::pair { event->width, event->height };
        return FALSE;
    }

    static gboolean draw_cb(GtkWidget*, cairo_t*, gpointer data)
    {
        auto* self = static_cast<AfterPetFrame*>(data);
        if (self->m_laid_out && self->m_pet->sprite_asked_shown())
            self->begin();
        return FALSE;
    }

    static gboolean fallback_cb(gpointer data)
    {
        auto* self = static_cast<AfterPetFrame*>(data);
        self->m_fallback = 0;
        self->begin();
        return G_SOURCE_REMOVE;
    }

    static gboolean build_cb(gpointer data)
    {
        auto* self = static_cast<AfterPetFrame*>(data);
        shell::guarded("the work after the pet's first frame", [&] { self->m_work(); });
        delete self;
        return G_SOURCE_REMOVE;
    }

    std::function<void()> m_work;
    shell::PetWindow* m_pet { nullptr };
    gulong m_configure_handler { 0 };
    gulong m_draw_handler { 0 };
    gulong m_load_handler { 0 };
    guint m_fallback { 0 };
    bool m_pet_loaded { false };
    bool m_laid_out { false };
    std::optional<std::pair<int, int>> m_last_size;
};

}

void remove_leftovers(std::filesystem::path const& data_dir)
{
    // The temporary files of atomic writes: the settings files, the
    // notifications cache and the kept copies beside them, the agent
    // identity, window captures and the tray's icon.
    remove_interrupted_writes(data_dir, { config::config_file_name, ai_chat::config_file_name, notifications::cache_file_name });
    auto const state_dir = ai_state_dir(data_dir);
    remove_interrupted_writes(state_dir);
    remove_interrupted_writes(screenshots_dir(state_dir));
    remove_interrupted_writes(std::filesystem::path(g_get_user_runtime_dir()) / std::string(bundle_identifier) / "tray");
    // Avatar uploads and removals in progress work in folders of their own
    // below the staging folder, which carry no writer's id: those that
    // nothing changed in for a while are abandoned. An upload takes
    // seconds.
    remove_untouched_entries(data_dir / std::string(avatars::staging_folder_name), [](std::string_view) { return true; }, std::chrono::minutes(10));
    // The copies of a question's image that the command-line agents read
    // are removed when the question ends; a question takes minutes at most.
    std::error_code ec;
    for (auto const& work_dir : std::filesystem::directory_iterator(state_dir / "cli", ec)) {
        std::error_code kind_ec;
        if (work_dir.is_directory(kind_ec) && !work_dir.is_symlink(kind_ec))
            remove_untouched_entries(work_dir.path(), [](std::string_view name) { return name.starts_with("mirevan-image-"); }, abandoned_after);
    }
}

Result<void> setup_application(shell::Application& app)
{
    // What work interrupted by a crash or a power loss left behind, in this
    // or an earlier run, headless runs included.
    remove_leftovers(app.data_dir());

    // 1. The desktop's services, before any command can ask for them (the
    // AI runtime registry comes with the application handle): the X11
    // queries behind the desktop geometry commands, the auxiliary windows'
    // state, windowing backend and hooks, and the tray's unread count.
    auto& services = app.services();
    services.set<desktop::DesktopBackend>(platform::make_x11_desktop_backend());
    services.set<surface_windows::SharedSurfaceWindowManager>(surface_windows::new_shared_surface_window_manager());
    services.set<surface_windows::SurfaceWindowBackend>(std::make_shared<shell::GtkSurfaceBackend>());
    services.set<desktop::SurfaceWindowHooks>(surface_windows::make_surface_window_hooks());
    // The unread count that the tray's notifications item shows from its start.
    services.set<desktop::UnreadNotificationsSource>(make_unread_notifications_source());
    services.set<notifications::UnreadCountListener>(make_tray_unread_label());
    // The screen capture works on an X connection of its own, so that it
    // can run off the main thread; it needs the display and the scale GDK
    // uses.
    if (auto* display = gdk_display_get_default()) {
        auto* root = gdk_get_default_root_window();
        services.set<screen_context_capture::ScreenCaptureBackend>(platform::make_x11_capture_backend(gdk_display_get_name(display), root ? gdk_window_get_scale_factor(root) : 1));
    }

    // 2. Allow the pages to load installed avatars; a failure stops start-up.
    MIREVAN_TRY(avatars::allow_avatar_asset_directory(app));
    // The sheet the pet showed last is decoded while the pet page's web
    // process starts: the page asks for it when it draws its first frame,
    // 0.1 to 0.3 s of decoding that frame would otherwise wait for.
    if (auto shown = shell::read_shown_sheet(app.data_dir())) {
        if (auto source = desktop::resolve_sheet_url(*shown, app.asset_scope()))
            shell::decode_sheet_ahead(std::move(*source));
    }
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

    // 5. The tray waits for the pet's first frame (see AfterPetFrame). Until
    // it is there, nothing relabels it: it reads the language and the unread
    // count when it is built. 6. The auxiliary windows, the notifications
    // window among them, are built hidden on first use (a show or an event
    // for one): the feed fetch at start that fills the tray's unread count
    // and the pet's notification bubbles early is the pet page's.
    AfterPetFrame::start(app, [&app] {
        // A sheet decoded ahead that the page did not ask for goes.
        shell::drop_sheet_decoded_ahead();
        if (auto tray = setup_tray(app)) {
            app.services().set<desktop::TrayMenuItems>(tray->items);
            app.services().set<config::TrayRelabeler>(tray->relabeler);
        } else {
            std::fprintf(stderr, "warning: failed to set up tray; continuing without tray: %s\n", tray.error().c_str());
        }
    });

    // 7. The global input listener; its thread runs while the application
    // holds it.
    MIREVAN_TRY_ASSIGN(auto listener, control_listener::start(app));
    services.set<control_listener::Listener>(std::move(listener));

    return {};
}

}
