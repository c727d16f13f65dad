#pragma once

#include "core/app_handle.hpp"
#include "ipc/bridge_message.hpp"
#include "desktop/key_repeats.hpp"
#include "desktop/pet_sprite.hpp"
#include "desktop/window_layers.hpp"
#include "shell/window_definition.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace mirevan::shell {

class Application;
class Bridge;
class SpriteLayer;
class CarriedMove;
class GameLayer;
class HoldMeterWindow;
class PreviewLayer;

// Whether a navigation to `uri` of this type is the window's own page
// (`own_page_uri`) loaded by the program or by the page's own script.
bool is_own_page_load(std::string_view own_page_uri, std::string_view uri, WebKitNavigationType type);

// One top-level GTK window holding one web view, with its own
// user-content manager (the bridge's replies do not name their view). The
// pet window draws its native layers, the settings window its previews; the
// others refuse them.
class WebWindow final : public ShellWindow, public desktop::PetWindowLayers, public desktop::AvatarPreviewLayer {
public:
    WebWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view);
    ~WebWindow() override;

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    Bridge& bridge() { return *m_bridge; }

    // Hands an event to the page's listeners (main thread).
    void deliver_event(std::string const& message_json);

    // ShellWindow
    std::string const& label() const override { return m_definition.label; }
    bool is_visible() const override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_position(double x, double y) override;
    Result<void> set_size(double width, double height) override;
    Result<void> set_frame(LogicalRect const& frame) override;
    Result<LogicalRect> outer_frame() const override;
    double scale_factor() const override;
    Result<void> configure_pal_panel() override;
    Result<void> configure_menu_panel() override;
    Result<void> focus_for_keyboard() override;
    Result<void> restore_nonactivating() override;
    Result<void> order_front_without_activation() override;
    unsigned long native_id() const override;
    Result<void> set_input_region(std::optional<std::vector<LogicalRect>> region) override;
    Result<void> set_visible_region(std::optional<std::vector<LogicalRect>> region) override;
    Result<void> set_focusable(bool focusable) override;
    // desktop::PetWindowLayers, desktop::AvatarPreviewLayer
    Result<void> draw_sprite(desktop::PetSpriteFrame const& frame) override;
    Result<void> draw_game(desktop::GameScene const& scene) override;
    Result<void> draw_hold_meter(desktop::HoldMeter const& meter) override;
    Result<void> show_avatar_previews(desktop::AvatarPreviewScene const& scene) override;
    // Whether the page has asked for a shown sprite frame yet (its first
    // layout sends the frame hidden, the next frame shows it).
    bool sprite_asked_shown() const { return m_sprite_asked_shown; }
    // The avatar previews drawn over the page, if any were asked for.
    PreviewLayer const* preview_layer() const { return m_previews.get(); }

    // Re-applies the visible region after the compositing manager came or went.
    void apply_visible_region();

    // What the page asked for through the bridge. The answer to a shape
    // tells the page whether its drawn shape is used.
    void start_dragging();
    Json apply_shape(ipc::ShapeMessage const& shape);

private:
    // The address of the window's page.
    std::string page_uri() const;
    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean button_press_cb(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer);
    static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer);
    static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer);
    static gboolean configure_cb(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean key_press_cb(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean key_release_cb(GtkWidget*, GdkEventKey*, gpointer);
    static GdkFilterReturn key_repeat_filter_cb(GdkXEvent*, GdkEvent*, gpointer);
    static void resolution_cb(GdkScreen*, GParamSpec*, gpointer);
    void pin_zoom();

    Application& m_app;
    WindowDefinition m_definition;
    GtkWindow* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    std::unique_ptr<Bridge> m_bridge;
    // The pet window's natively drawn sprite (none in other windows).
    std::unique_ptr<SpriteLayer> m_sprite;
    bool m_sprite_asked_shown { false };
    // The play game's pieces, in a window of their own under the pet's
    // (made for the first game shown).
    std::unique_ptr<GameLayer> m_game;
    // The play game menu's hold meter, in a small window of its own (made
    // for the first meter shown).
    std::unique_ptr<HoldMeterWindow> m_hold_meter;
    // The walk the shell carries for the pet (with the sprite, the pet
    // window only).
    std::unique_ptr<CarriedMove> m_carried_move;
    // The held keys' repeats kept from the page while the pet is steered
    // (the pet window only).
    desktop::KeyRepeats m_key_repeats;
    // The settings window's avatar previews, drawn over its page (made for
    // the first previews asked for).
    std::unique_ptr<PreviewLayer> m_previews;
    // While the shell carries a walk: the configure-event handlers on the
    // pet window other than the shell's own, held.
    void quiet_configure_handlers(bool quiet);
    std::vector<gulong> m_quieted_handlers;
    // The rounded panel outline of the window at its current size, in its
    // pixels at `scale` to a point.
    std::vector<LogicalRect> rounded_outline(bool whole_pixels, int scale) const;
    void apply_visible_shape(bool composited);
    void set_exposed_background(bool composited);
    // Whether the pet window has no background (no compositor).
    bool m_background_cleared { false };
    std::optional<std::vector<LogicalRect>> m_visible_region;
    // Whether the window carries a drawn shape now.
    bool m_shaped { false };
    // The view paints without WebKit's compositor.
    bool m_plain { false };
    // Where the last set_frame that changed the size wanted the window.
    std::optional<LogicalRect> m_pending_position;
    int m_last_x { 0 };
    int m_last_y { 0 };
    int m_last_width { 0 };
    int m_last_height { 0 };
    struct Press {
        guint button { 0 };
        double x_root { 0 };
        double y_root { 0 };
        guint32 time { 0 };
    } m_last_press;
};

}
