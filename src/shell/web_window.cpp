#include "shell/web_window.hpp"

#include "platform/macos_window.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/callback_guard.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/schemes.hpp"

#include <gdk/gdkx.h>

#include <cmath>
#include <cstring>

namespace mirevan::shell {

namespace {

bool starts_with(char const* text, char const* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is_external_link(char const* uri)
{
    return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:");
}

// An address without its query and fragment.
std::string_view document_of(std::string_view uri)
{
    return uri.substr(0, uri.find_first_of("?#"));
}

}

bool is_own_page_load(std::string_view own_page_uri, std::string_view uri, WebKitNavigationType type)
{
    // The program's own load of the window's page, or the page's script
    // replacing itself with it: the only navigation a window takes. A reload,
    // a step back or forward, a link or a form sent would come from a user's
    // gesture (the browser's menu, a key, a mouse button) and start the page
    // afresh, its state gone.
    return type == WEBKIT_NAVIGATION_TYPE_OTHER && document_of(uri) == document_of(own_page_uri);
}

WebWindow::WebWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view)
    : WebWindow(app, std::move(definition), related_view, ViewTraits {})
{
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    load_page();
    show_at_creation();
}

WebWindow::WebWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view, ViewTraits traits)
    : m_app(app)
    , m_definition(std::move(definition))
    , m_traits(traits)
{
    // Each view has its own user-content manager, so that a message always
    // knows its window.
    m_bridge = std::make_unique<Bridge>(app, *this);

    // Without a GPU every composited frame goes through llvmpipe whatever
    // changed, with a compositor thread and layer buffers per view, and a
    // new web process compiles Mesa's shaders for its first frame. The
    // auxiliary pages are mostly still: WebKit's non-composited path paints
    // their changed rectangles on the CPU and holds far less. The pet's view
    // keeps the compositor (ViewTraits::composited). The policy goes in with
    // the view's own settings at construction: set on a view already made,
    // the auxiliary process ended as the second page joined it.
    bool const plain = !m_traits.composited && g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    auto const view_settings = GObjectPtr<WebKitSettings>::adopt(plain
            ? webkit_settings_new_with_settings("hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr)
            : webkit_settings_new());
    if (related_view) {
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view,
            "user-content-manager", m_bridge->content_manager(), "settings", view_settings.get(), nullptr));
    } else {
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
            "user-content-manager", m_bridge->content_manager(), "settings", view_settings.get(), nullptr));
    }
    m_plain = plain;
    auto* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (g_getenv("MIREVAN_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    pin_zoom();
    g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(m_view)), "notify::resolution", G_CALLBACK(resolution_cb), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(context_menu_cb), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(button_press_cb), this);

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, m_definition.title.c_str());
    gtk_window_set_default_size(m_window, m_definition.width, m_definition.height);
    gtk_window_set_decorated(m_window, m_definition.decorations);
    gtk_window_set_keep_above(m_window, m_definition.always_on_top);
    gtk_window_set_skip_taskbar_hint(m_window, m_definition.skip_taskbar);
    gtk_window_set_focus_on_map(m_window, m_definition.focus_at_creation);
    if (!m_definition.resizable) {
        // Not resizable by the user, but still by the program: the size
        // hints pin the current size and set_frame moves the pin.
        GdkGeometry geometry {};
        geometry.min_width = geometry.max_width = m_definition.width;
        geometry.min_height = geometry.max_height = m_definition.height;
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (m_definition.transparent) {
        gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
        // Without a compositing manager a window shaped to what it draws (the
        // pet's) keeps the screen's own visual: a window with alpha there
        // is redirected by the X server, which copies its stored image to the
        // screen whenever it likes, so a part the shape takes in showed what
        // an earlier paint left there (black) until the new paint came. A
        // window of the screen's visual shows what lies below until then.
        auto* screen = gtk_window_get_screen(m_window);
        bool const solid = m_traits.screen_visual_without_compositor && !gdk_screen_is_composited(screen);
        if (auto* visual = gdk_screen_get_rgba_visual(screen); visual && !solid)
            gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(m_view, &clear);
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(delete_event_cb), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(focus_in_cb), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(focus_out_cb), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(configure_cb), this);
}

void WebWindow::load_page()
{
    gtk_widget_show(GTK_WIDGET(m_view));
    webkit_web_view_load_uri(m_view, page_uri().c_str());
}

void WebWindow::show_at_creation()
{
    if (m_definition.visible)
        gtk_widget_show(GTK_WIDGET(m_window));
    else
        gtk_widget_realize(GTK_WIDGET(m_window));
}

WebWindow::~WebWindow() { destroy_gtk_window(); }

void WebWindow::destroy_gtk_window()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(m_view)), this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    // Open dialogs and waiting calls go before the window they belong to.
    m_bridge.reset();
    gtk_widget_destroy(GTK_WIDGET(m_window));
}

void WebWindow::deliver_event(std::string const& message_json) { m_bridge->deliver_event(message_json); }

// WebKit zooms each page by the screen's font resolution over 96 dots an
// inch: with GDK_DPI_SCALE=0.5 beside GDK_SCALE=2 (a resolution of 48) a
// CSS pixel was half a point, and the pet page laid its composer out in
// pixels over the sprite the shell draws in points. Every page is laid out
// in points, one CSS pixel each, in a window sized in points: the view's
// zoom undoes WebKit's.
void WebWindow::pin_zoom()
{
    double const resolution = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(m_view)));
    webkit_web_view_set_zoom_level(m_view, resolution > 0 ? 96 / resolution : 1);
}

void WebWindow::resolution_cb(GdkScreen*, GParamSpec*, gpointer user_data)
{
    guarded("following the font resolution", [&] { static_cast<WebWindow*>(user_data)->pin_zoom(); });
}

gboolean WebWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user_data)
{
    return guarded("a navigation decision", gboolean(TRUE), [&]() -> gboolean {
        auto* self = static_cast<WebWindow*>(user_data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        auto* request = webkit_navigation_action_get_request(action);
        char const* uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && is_own_page_load(self->page_uri(), uri ? uri : "", webkit_navigation_action_get_navigation_type(action))) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A page never navigates away from its own: dropped files, other
        // schemes and the application's other pages are refused, and links
        // the user clicked open in the desktop's browser.
        webkit_policy_decision_ignore(decision);
        // Only a real gesture counts: a script's own link.click() (from a timer,
        // say) is a link click too, but must not open the browser or mail client.
        if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
            auto opened = self->m_app.open_uri(uri);
            if (!opened)
                g_printerr("warning: failed to open link: %s\n", opened.error().c_str());
        }
        return TRUE;
    });
}

// WebKit's own menu (Back, Forward, Stop, Reload; Copy on a selection) is
// never shown: it is a window of its own that outlives what it was opened
// on, and its Reload starts the page afresh. The page heard the right click
// first, and a page that shows a menu of its own has already drawn it.
gboolean WebWindow::context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

std::string WebWindow::page_uri() const { return std::string(app_origin) + "/" + m_definition.page; }

gboolean WebWindow::button_press_cb(GtkWidget*, GdkEventButton* event, gpointer user_data)
{
    return guarded("a button press", gboolean(FALSE), [&]() -> gboolean {
        auto* self = static_cast<WebWindow*>(user_data);
        if (event->type == GDK_BUTTON_PRESS)
            self->m_last_press = { event->button, event->x_root, event->y_root, event->time };
        return FALSE;
    });
}

void WebWindow::start_dragging()
{
    if (m_last_press.button == 0)
        return;
    gtk_window_begin_move_drag(m_window, static_cast<gint>(m_last_press.button), static_cast<gint>(m_last_press.x_root),
        static_cast<gint>(m_last_press.y_root), m_last_press.time);
}

gboolean WebWindow::delete_event_cb(GtkWidget*, GdkEvent*, gpointer user_data)
{
    return guarded("a close request", gboolean(TRUE), [&]() -> gboolean {
        // Windows are never destroyed by a close request; the window-event hook
        // decides (auxiliary windows hide).
        auto* self = static_cast<WebWindow*>(user_data);
        self->m_app.handle_window_event(*self, WindowEventKind::CloseRequested);
        return TRUE;
    });
}

gboolean WebWindow::focus_in_cb(GtkWidget*, GdkEvent*, gpointer user_data)
{
    return guarded("a focus change", gboolean(FALSE), [&]() -> gboolean {
        auto* self = static_cast<WebWindow*>(user_data);
        self->m_app.handle_window_event(*self, WindowEventKind::Focused);
        return FALSE;
    });
}

gboolean WebWindow::focus_out_cb(GtkWidget*, GdkEvent*, gpointer user_data)
{
    return guarded("a focus change", gboolean(FALSE), [&]() -> gboolean {
        auto* self = static_cast<WebWindow*>(user_data);
        self->m_app.handle_window_event(*self, WindowEventKind::Unfocused);
        return FALSE;
    });
}

gboolean WebWindow::configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer user_data)
{
    return guarded("a window configuration", gboolean(FALSE), [&]() -> gboolean {
        auto* self = static_cast<WebWindow*>(user_data);
        bool moved = event->x != self->m_last_x || event->y != self->m_last_y;
        bool resized = event->width != self->m_last_width || event->height != self->m_last_height;
        self->m_last_x = event->x;
        self->m_last_y = event->y;
        self->m_last_width = event->width;
        self->m_last_height = event->height;
        // Window managers keep a window on screen when one request both moves
        // and grows it past the edge, but honour a plain move: once the new size
        // is in place, the position is asked for again.
        if (self->m_pending_position && event->width == self->m_pending_position->width
            && event->height == self->m_pending_position->height) {
            auto target = *self->m_pending_position;
            self->m_pending_position.reset();
            gint x = 0, y = 0;
            gtk_window_get_position(self->m_window, &x, &y);
            if (x != static_cast<gint>(std::lround(target.x)) || y != static_cast<gint>(std::lround(target.y)))
                gtk_window_move(self->m_window, static_cast<gint>(std::lround(target.x)), static_cast<gint>(std::lround(target.y)));
        }
        if (moved)
            self->m_app.handle_window_event(*self, WindowEventKind::Moved);
        if (resized && self->m_definition.corner_radius > 0)
            self->apply_visible_region();
        if (resized)
            self->m_app.handle_window_event(*self, WindowEventKind::Resized);
        return FALSE;
    });
}

bool WebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }

Result<void> WebWindow::show()
{
    gtk_widget_show(GTK_WIDGET(m_window));
    return {};
}

Result<void> WebWindow::hide()
{
    gtk_widget_hide(GTK_WIDGET(m_window));
    return {};
}

Result<void> WebWindow::set_position(double x, double y)
{
    gtk_window_move(m_window, static_cast<gint>(std::lround(x)), static_cast<gint>(std::lround(y)));
    return {};
}

Result<void> WebWindow::set_size(double width, double height)
{
    auto w = static_cast<gint>(std::lround(width));
    auto h = static_cast<gint>(std::lround(height));
    if (!m_definition.resizable) {
        GdkGeometry geometry {};
        geometry.min_width = geometry.max_width = w;
        geometry.min_height = geometry.max_height = h;
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(m_window, w, h);
    return {};
}

Result<void> WebWindow::set_frame(LogicalRect const& frame)
{
    // GTK merges a move and a resize queued together into one configure
    // request, so the window never shows the new size at the old place.
    gint width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    if (width != static_cast<gint>(std::lround(frame.width)) || height != static_cast<gint>(std::lround(frame.height))) {
        m_pending_position = LogicalRect { frame.x, frame.y, std::round(frame.width), std::round(frame.height) };
    } else {
        m_pending_position.reset();
    }
    MIREVAN_TRY(set_size(frame.width, frame.height));
    return set_position(frame.x, frame.y);
}

Result<LogicalRect> WebWindow::outer_frame() const
{
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(m_window, &x, &y);
    gtk_window_get_size(m_window, &width, &height);
    return LogicalRect { double(x), double(y), double(width), double(height) };
}

double WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }

Result<void> WebWindow::configure_pal_panel() { return macos_window::configure_pal_panel(m_window); }
Result<void> WebWindow::configure_menu_panel() { return macos_window::configure_menu_panel(m_window); }
Result<void> WebWindow::focus_for_keyboard() { return macos_window::focus_for_keyboard(m_window); }
Result<void> WebWindow::restore_nonactivating() { return macos_window::restore_nonactivating(m_window); }
Result<void> WebWindow::order_front_without_activation() { return macos_window::order_front_without_activation(m_window); }

Result<void> WebWindow::set_focusable(bool focusable)
{
    gtk_window_set_accept_focus(m_window, focusable);
    return {};
}

unsigned long WebWindow::native_id() const
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return 0;
    return GDK_WINDOW_XID(gdk_window);
}

}
