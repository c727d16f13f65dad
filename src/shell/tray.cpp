#include "shell/tray.hpp"

#include "config/setters.hpp"
#include "config/tray_hook.hpp"
#include "core/app_info.hpp"
#include "core/files.hpp"
#include "desktop/tray_menu.hpp"
#include "shell/application.hpp"
#include "shell/gobject_ptr.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirevan {

namespace {

constexpr int icon_size = 512;
constexpr char const* icon_name = "mirevan-tray";

// The tray's own copy of the application picture, drawn once into raw RGBA
// pixels (512 x 512 x 4 bytes): a round, pale character with two ears and
// two eyes, on a transparent ground.
shell::GObjectPtr<GdkPixbuf> draw_fallback_icon()
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon_size, icon_size);
    auto* cr = cairo_create(surface);
    double const s = icon_size;
    auto ear = [&](double x) {
        cairo_move_to(cr, x - 0.13 * s, 0.36 * s);
        cairo_line_to(cr, x, 0.08 * s);
        cairo_line_to(cr, x + 0.13 * s, 0.36 * s);
        cairo_close_path(cr);
    };
    cairo_set_source_rgb(cr, 0.98, 0.80, 0.55);
    ear(0.28 * s);
    ear(0.72 * s);
    cairo_fill(cr);
    cairo_arc(cr, 0.5 * s, 0.56 * s, 0.38 * s, 0, 2 * M_PI);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 0.035 * s);
    cairo_set_source_rgb(cr, 0.36, 0.24, 0.18);
    cairo_stroke(cr);
    for (double x : { 0.37 * s, 0.63 * s }) {
        cairo_arc(cr, x, 0.52 * s, 0.045 * s, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_set_line_width(cr, 0.028 * s);
    cairo_arc(cr, 0.5 * s, 0.63 * s, 0.07 * s, 0.15 * M_PI, 0.85 * M_PI);
    cairo_stroke(cr);
    cairo_destroy(cr);
    auto pixbuf = shell::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, icon_size, icon_size));
    cairo_surface_destroy(surface);
    return pixbuf;
}

// The application's default window icon (its largest size), or null.
shell::GObjectPtr<GdkPixbuf> default_window_icon()
{
    GList* icons = gtk_window_get_default_icon_list();
    GdkPixbuf* best = nullptr;
    for (GList* item = icons; item; item = item->next) {
        auto* pixbuf = GDK_PIXBUF(item->data);
        if (!best || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(best))
            best = pixbuf;
    }
    auto owned = shell::GObjectPtr<GdkPixbuf>::retain(best);
    g_list_free(icons);
    return owned;
}

// Tray hosts load icons by name from a folder: the picture is written as a
// PNG into the user's runtime folder, which only this user can read.
Result<std::filesystem::path> write_icon_folder()
{
    auto pixbuf = default_window_icon();
    if (!pixbuf)
        pixbuf = draw_fallback_icon();
    if (!pixbuf)
        return make_error("cannot draw the tray icon");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr);
    shell::GCharPtr owned_buffer(buffer);
    if (!saved) {
        std::string message = error ? error->message : "cannot encode the tray icon";
        if (error)
            g_error_free(error);
        return make_error(message);
    }
    std::string bytes(buffer, size);

    auto folder = std::filesystem::path(g_get_user_runtime_dir()) / std::string(bundle_identifier) / "tray";
    MIREVAN_TRY(ensure_private_directory(folder.parent_path()));
    MIREVAN_TRY(ensure_directory(folder));
    MIREVAN_TRY(write_file_atomically(folder / (std::string(icon_name) + ".png"), bytes));
    return folder;
}

// Whether anything can show the icon: a StatusNotifierItem watcher on the
// session bus or an XEmbed system tray on the screen.
bool tray_host_present()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (auto bus = shell::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
            GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                1000, nullptr, nullptr);
            if (reply) {
                gboolean has_owner = FALSE;
                g_variant_get(reply, "(b)", &has_owner);
                g_variant_unref(reply);
                if (has_owner)
                    return true;
            }
        }
    }
    auto* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        auto* xdisplay = GDK_DISPLAY_XDISPLAY(display);
        auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
        Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
        if (XGetSelectionOwner(xdisplay, atom) != None)
            return true;
    }
    return false;
}

// An XEmbed tray maps the icon's window itself. GDK takes that map for the
// end of a map it started, finds no update freeze to end, and prints a
// Gdk-CRITICAL about gdk_window_thaw_toplevel_updates; nothing is wrong, so
// that one message is dropped and every other one goes out as before.
void drop_tray_map_critical(gchar const* domain, GLogLevelFlags level, gchar const* message, gpointer)
{
    if (message && std::strstr(message, "gdk_window_thaw_toplevel_updates"))
        return;
    g_log_default_handler(domain, level, message, nullptr);
}

struct ActivateData {
    AppHandle* app;
    std::string id;
};

void free_activate_data_cb(gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }

void item_activate_cb(GtkMenuItem*, gpointer data)
{
    auto* activate = static_cast<ActivateData*>(data);
    try {
        // Through the shell's menu-event hook where there is one, as every
        // menu event goes.
        if (auto* shell_app = dynamic_cast<shell::Application*>(activate->app))
            shell_app->handle_menu_event(activate->id);
        else
            handle_tray_menu_event(*activate->app, activate->id);
    } catch (...) {
        std::fprintf(stderr, "warning: tray menu action failed: %s\n", activate->id.c_str());
    }
}

// The tray's menu is about to show (any of the signals below): a window
// picked from it a moment later may need the auxiliary web process.
void menu_opened(gpointer data)
{
    if (auto* shell_app = dynamic_cast<shell::Application*>(static_cast<AppHandle*>(data)))
        shell_app->handle_menu_opened();
}

void menu_mapped_cb(GtkWidget*, gpointer data) { menu_opened(data); }

gboolean menu_about_to_show_cb(GObject*, gpointer data)
{
    menu_opened(data);
    return FALSE;
}

gboolean menu_event_cb(GObject*, gchar const* name, GVariant*, guint, gpointer data)
{
    if (name && std::strcmp(name, "opened") == 0)
        menu_opened(data);
    return FALSE;
}

// A tray host shows the menu from its exported copy and says so to the
// copy's root item ("about-to-show", then the "opened" event); without a
// host the indicator pops the menu itself up, which maps it. Its "show"
// is no sign: the indicator also shows the menu once, unmapped, a moment
// after it is set up.
void watch_menu_opening(AppIndicator* indicator, GtkWidget* menu, AppHandle& app)
{
    g_signal_connect(menu, "map", G_CALLBACK(menu_mapped_cb), &app);
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "dbus-menu-server"))
        return;
    GObject* server_ref = nullptr;
    g_object_get(indicator, "dbus-menu-server", &server_ref, nullptr);
    auto const held_server = shell::GObjectPtr<GObject>::adopt(server_ref);
    auto* server = held_server.get();
    if (!server)
        return;
    GObject* root_ref = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(server), "root-node"))
        g_object_get(server, "root-node", &root_ref, nullptr);
    auto const held_root = shell::GObjectPtr<GObject>::adopt(root_ref);
    if (auto* root = held_root.get()) {
        if (g_signal_lookup("about-to-show", G_OBJECT_TYPE(root)))
            g_signal_connect(root, "about-to-show", G_CALLBACK(menu_about_to_show_cb), &app);
        if (g_signal_lookup("event", G_OBJECT_TYPE(root)))
            g_signal_connect(root, "event", G_CALLBACK(menu_event_cb), &app);
    }
}

// The built tray: the indicator and the six clickable items, kept for the
// life of the process. Relabelling may come from any thread; GTK is only
// touched on the main thread.
class GtkTray final : public desktop::TrayMenuItems, public config::TrayRelabeler {
public:
    explicit GtkTray(AppHandle& app)
        : m_app(app)
    {
    }

    GtkTray(GtkTray const&) = delete;
    GtkTray& operator=(GtkTray const&) = delete;

    void set_label(desktop::TrayItem item, std::string const& label) override
    {
        auto const& widget = m_items[static_cast<std::size_t>(item)];
        if (!widget)
            return;
        if (m_app.on_main_thread()) {
            gtk_menu_item_set_label(widget.get(), label.c_str());
            return;
        }
        (void)m_app.run_on_main([widget, label] { gtk_menu_item_set_label(widget.get(), label.c_str()); });
    }

    std::string label(desktop::TrayItem item) const override
    {
        auto const& widget = m_items[static_cast<std::size_t>(item)];
        char const* text = widget ? gtk_menu_item_get_label(widget.get()) : nullptr;
        return text ? text : "";
    }

    void relabel(std::string const& language) override
    {
        try {
            desktop::relabel_tray_items(*this, language, desktop::unread_notifications_count(m_app));
        } catch (...) {
            // Relabelling failures are the tray's to ignore.
        }
    }

    Result<void> build()
    {
        auto language = config::current_language(m_app);
        auto unread = desktop::unread_notifications_count(m_app);

        auto* menu = gtk_menu_new();
        for (auto const& text : desktop::tray_items) {
            if (text.item == desktop::TrayItem::Quit)
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            auto label = desktop::tray_label(text.item, language, unread);
            auto* item = gtk_menu_item_new_with_label(label.c_str());
            gtk_widget_set_sensitive(item, TRUE);
            g_signal_connect_data(item, "activate", G_CALLBACK(item_activate_cb), new ActivateData { &m_app, std::string(text.id) },
                free_activate_data_cb, GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            m_items[static_cast<std::size_t>(text.item)] = shell::GObjectPtr<GtkMenuItem>::retain(GTK_MENU_ITEM(item));
        }
        gtk_widget_show_all(menu);

        auto folder = write_icon_folder();
        if (!folder) {
            gtk_widget_destroy(menu);
            return make_error("tray icon: " + folder.error());
        }
        m_indicator = shell::GObjectPtr<AppIndicator>::adopt(
            app_indicator_new(std::string(desktop::tray_id).c_str(), icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
        if (!m_indicator) {
            gtk_widget_destroy(menu);
            return make_error("cannot create the tray icon");
        }
        auto* indicator = m_indicator.get();
        app_indicator_set_icon_theme_path(indicator, folder->c_str());
        app_indicator_set_icon_full(indicator, icon_name, std::string(desktop::tray_tooltip).c_str());
        app_indicator_set_title(indicator, std::string(desktop::tray_tooltip).c_str());
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        watch_menu_opening(indicator, menu, m_app);
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

private:
    AppHandle& m_app;
    shell::GObjectPtr<AppIndicator> m_indicator;
    std::array<shell::GObjectPtr<GtkMenuItem>, desktop::tray_items.size()> m_items {};
};

}

Result<Tray> setup_tray(AppHandle& app)
{
    g_log_set_handler("Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL), drop_tray_map_critical, nullptr);
    auto tray = std::make_shared<GtkTray>(app);
    MIREVAN_TRY(tray->build());
    if (!tray_host_present())
        std::fprintf(stderr, "warning: no system tray is running; the tray menu is not shown\n");
    return Tray { tray, tray };
}

void handle_tray_menu_event(AppHandle& app, std::string const& id) { desktop::handle_tray_menu_event(app, id); }

}
