#include "shell/pet_window.hpp"

#include "platform/auxiliary_process_environment.hpp"
#include "shell/application.hpp"
#include "shell/callback_guard.hpp"
#include "shell/carried_move.hpp"
#include "shell/game_layer.hpp"
#include "shell/hold_meter.hpp"
#include "shell/shown_sheet.hpp"
#include "shell/sprite_layer.hpp"

#include <gdk/gdkx.h>
#include <X11/extensions/XInput2.h>

namespace mirevan::shell {

PetWindow::PetWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view)
    : WebWindow(app, std::move(definition), related_view, ViewTraits { .composited = true, .screen_visual_without_compositor = true })
{
    auto* window = gtk_window();
    auto* view = GTK_WIDGET(web_view());
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
        // WebKit's older path paints its whole area: the sprite goes over it.
        m_sprite = std::make_unique<SpriteLayer>(app.asset_scope(), view);
        gtk_container_add(GTK_CONTAINER(window), view);
    } else {
        // The pet's sprite is drawn by the shell under the page, which
        // stays transparent where it draws nothing.
        m_sprite = std::make_unique<SpriteLayer>(app.asset_scope());
        auto* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), m_sprite->widget());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show(overlay);
    }
    m_carried_move = std::make_unique<CarriedMove>(app, window, label(), [this](bool quiet) { quiet_configure_handlers(quiet); });
    g_signal_connect(window, "key-press-event", G_CALLBACK(key_press_cb), this);
    g_signal_connect(window, "key-release-event", G_CALLBACK(key_release_cb), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_out_cb), this);
    gdk_window_add_filter(nullptr, key_repeat_filter_cb, this);
    m_sprite->set_solid_region_changed([this] { apply_visible_region(); });
    // Nothing of the pet's window is shown before its page and sprite have
    // drawn something: without a compositor its undrawn pixels would show
    // as a black box.
    gtk_widget_realize(GTK_WIDGET(window));
    (void)set_visible_region(std::vector<LogicalRect> {});

    load_page();
    // The pet's web process has started with the load: the auxiliary pages'
    // one, started later, interprets their scripts and allocates with malloc.
    platform::use_auxiliary_process_environment();
    show_at_creation();
}

PetWindow::~PetWindow()
{
    m_sprite->set_solid_region_changed({});
    gdk_window_remove_filter(nullptr, key_repeat_filter_cb, this);
    m_carried_move.reset();
    m_game.reset();
    m_hold_meter.reset();
    g_signal_handlers_disconnect_by_data(gtk_window(), this);
    // The sprite drawn in the window goes after it.
    destroy_gtk_window();
    m_sprite.reset();
}

cairo_region_t const* PetWindow::layers_solid_region() const { return m_sprite->solid_region(); }

Result<void> PetWindow::set_position(double x, double y)
{
    m_carried_move->stop();
    m_sprite->stop_play();
    return WebWindow::set_position(x, y);
}

Result<void> PetWindow::draw_sprite(desktop::PetSpriteFrame const& frame)
{
    m_carried_move->stop();
    MIREVAN_TRY(m_sprite->show(frame));
    note_shown_sheet(app().data_dir(), frame.sheet);
    m_sprite_asked_shown = m_sprite_asked_shown || frame.visible;
    if (frame.play && frame.play->move)
        m_carried_move->start(*frame.play->move);
    return {};
}

Result<void> PetWindow::draw_game(desktop::GameScene const& scene)
{
    if (!m_game) {
        if (!scene.visible)
            return {};
        m_game = std::make_unique<GameLayer>(gtk_window());
    }
    m_game->show(scene);
    return {};
}

Result<void> PetWindow::draw_hold_meter(desktop::HoldMeter const& meter)
{
    if (!m_hold_meter) {
        if (!meter.visible)
            return {};
        m_hold_meter = std::make_unique<HoldMeterWindow>();
    }
    m_hold_meter->show(meter);
    return {};
}

// WebKit's view answers every configure event of its window by finding the
// window's monitor twice (four round trips to the X server), 20 times a
// second while the shell carries a walk. Its handlers belong to objects of
// its own, so every handler is held but the shell's (the web window's own
// and the game layer's, which follows the pet's window) while the move
// lasts; the window keeps its size, and the view hears the next configure
// event after the move (the page's own next move, or a resize).
void PetWindow::quiet_configure_handlers(bool quiet)
{
    auto* window = gtk_window();
    if (!quiet) {
        for (auto id : m_quieted_handlers) {
            if (g_signal_handler_is_connected(window, id))
                g_signal_handler_unblock(window, id);
        }
        m_quieted_handlers.clear();
        return;
    }
    if (!m_quieted_handlers.empty())
        return;
    auto const signal = g_signal_lookup("configure-event", GTK_TYPE_WIDGET);
    auto const ours = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    std::vector<gpointer> shell_handlers { static_cast<WebWindow*>(this) };
    if (m_game)
        shell_handlers.push_back(m_game.get());
    for (auto* data : shell_handlers)
        g_signal_handlers_block_matched(window, ours, signal, 0, nullptr, nullptr, data);
    while (auto id = g_signal_handler_find(window, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), signal, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(window, id);
        m_quieted_handlers.push_back(id);
    }
    for (auto* data : shell_handlers)
        g_signal_handlers_unblock_matched(window, ours, signal, 0, nullptr, nullptr, data);
}

// A held key's repeat goes no further than here while the shell carries the
// steered pet: the page would drop it, after waking for it.
gboolean PetWindow::key_press_cb(GtkWidget*, GdkEventKey* event, gpointer user_data)
{
    return guarded("a key press", gboolean(FALSE), [&]() -> gboolean {
        auto* self = static_cast<PetWindow*>(user_data);
        return self->m_key_repeats.press(event->hardware_keycode, self->m_carried_move->steering());
    });
}

namespace {

// The X input extension's major opcode on this display (0: none).
int input_extension_opcode(Display* display)
{
    static int const opcode = [display] {
        int major = 0, event = 0, error = 0;
        return XQueryExtension(display, "XInputExtension", &major, &event, &error) ? major : 0;
    }();
    return opcode;
}

}

// The same repeat taken before GDK makes an event of it: GDK records every
// key press's time on the window first (_NET_WM_USER_TIME), a property
// change that wakes the X server, the window manager and the shell once
// more for each repeat. The display marks its repeats; the rest goes on to
// key_press_cb.
GdkFilterReturn PetWindow::key_repeat_filter_cb(GdkXEvent* xevent, GdkEvent*, gpointer user_data)
{
    return guarded("a key repeat", GDK_FILTER_CONTINUE, [&]() -> GdkFilterReturn {
        auto* self = static_cast<PetWindow*>(user_data);
        auto const& cookie = static_cast<XEvent*>(xevent)->xcookie;
        if (cookie.type != GenericEvent || cookie.evtype != XI_KeyPress || !cookie.data || !self->m_carried_move->steering())
            return GDK_FILTER_CONTINUE;
        auto* window = gtk_widget_get_window(GTK_WIDGET(self->gtk_window()));
        if (!window || !GDK_IS_X11_WINDOW(window) || cookie.extension != input_extension_opcode(cookie.display))
            return GDK_FILTER_CONTINUE;
        auto const& key = *static_cast<XIDeviceEvent const*>(cookie.data);
        // The window's keyboard events come to a focus window of GDK's own,
        // which GDK knows as the window.
        if (!(key.flags & XIKeyRepeat) || gdk_x11_window_lookup_for_display(gdk_window_get_display(window), key.event) != window)
            return GDK_FILTER_CONTINUE;
        return self->m_key_repeats.drops_repeat(unsigned(key.detail), true) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    });
}

gboolean PetWindow::key_release_cb(GtkWidget*, GdkEventKey* event, gpointer user_data)
{
    return guarded("a key release", gboolean(FALSE), [&]() -> gboolean {
        static_cast<PetWindow*>(user_data)->m_key_repeats.release(event->hardware_keycode);
        return FALSE;
    });
}

gboolean PetWindow::focus_out_cb(GtkWidget*, GdkEvent*, gpointer user_data)
{
    return guarded("a focus change", gboolean(FALSE), [&]() -> gboolean {
        static_cast<PetWindow*>(user_data)->m_key_repeats.focus_lost();
        return FALSE;
    });
}

}
