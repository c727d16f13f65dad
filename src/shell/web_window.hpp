#pragma once

#include "core/app_handle.hpp"
#include "ipc/bridge_message.hpp"
#include "shell/window_definition.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::shell {

class Application;
class Bridge;

// Whether a navigation to `uri` of this type is the window's own page
// (`own_page_uri`) loaded by the program or by the page's own script.
bool is_own_page_load(std::string_view own_page_uri, std::string_view uri, WebKitNavigationType type);

// One top-level GTK window holding one web view, with its own
// user-content manager (the bridge's replies do not name their view): what
// every window has. A window whose page has layers the shell draws beside
// it is a web window plus those layers: the pet window (pet_window.hpp) and
// the settings window (settings_window.hpp).
class WebWindow : public ShellWindow {
public:
    // A window that holds only its page, loading.
    WebWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view);
    ~WebWindow() override;
    WebWindow(WebWindow const&) = delete;
    WebWindow& operator=(WebWindow const&) = delete;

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

    // Re-applies the visible region after the compositing manager came or went.
    void apply_visible_region();

    // What the page asked for through the bridge. The answer to a shape
    // tells the page whether its drawn shape is used.
    void start_dragging();
    Json apply_shape(ipc::ShapeMessage const& shape);

protected:
    // How a window that draws layers of its own differs from the others
    // when its view is made.
    struct ViewTraits {
        // The view keeps WebKit's compositor on a machine without a GPU too
        // (a page that changes all the time).
        bool composited { false };
        // Without a compositing manager the window keeps the screen's visual
        // and has no background, shaped to what its page and its layers
        // draw: a part the shape takes in shows what lies below until the
        // window paints it.
        bool screen_visual_without_compositor { false };
    };
    // The window and its view, the view neither in the window nor loading:
    // the derived window puts the view (and its layers) in the window, then
    // calls load_page() and show_at_creation().
    WebWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view, ViewTraits traits);
    // Shows the view and starts loading its page.
    void load_page();
    // Shows the window, or only realizes one made hidden.
    void show_at_creation();
    // Destroys the GTK window, its page's dialogs and waiting calls first
    // (once). A derived window whose layers must outlive the GTK window
    // calls it from its destructor.
    void destroy_gtk_window();
    // What the window's own layers draw solid, in points (null: nothing):
    // without a compositing manager the window's shape takes it in beside
    // the page's.
    virtual cairo_region_t const* layers_solid_region() const { return nullptr; }

    Application& app() const { return m_app; }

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
    static void resolution_cb(GdkScreen*, GParamSpec*, gpointer);
    void pin_zoom();

    Application& m_app;
    WindowDefinition m_definition;
    GtkWindow* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    std::unique_ptr<Bridge> m_bridge;
    ViewTraits m_traits;
    bool m_destroyed { false };
    // The rounded panel outline of the window at its current size, in its
    // pixels at `scale` to a point.
    std::vector<LogicalRect> rounded_outline(bool whole_pixels, int scale) const;
    void apply_visible_shape(bool composited);
    void set_exposed_background(bool composited);
    // Whether the window has no background (no compositor).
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

// The maker of a window of this type, for Application::create_window.
template <class Window>
std::unique_ptr<WebWindow> make_window(Application& app, WindowDefinition const& definition, WebKitWebView* related_view)
{
    return std::make_unique<Window>(app, definition, related_view);
}

}
