// The parts of a window that take the pointer and that are shown at all, as
// its page reports them. The shown part (the drawn shape) is used only while
// no compositing manager runs: the page is told whether it is in use, in the
// answer to each shape it sends and by an event when that changes, so that
// it works one out only when it is needed. In the pet window the sprite the
// shell draws adds the pixels it has painted; the page's part leaves the
// sprite out while the shell draws it.

#include "core/event_names.hpp"
#include "shell/web_window.hpp"

#include "platform/x11_window.hpp"
#include "shell/application.hpp"
#include "shell/blending.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace mirevan::shell {

namespace {

struct RegionDestroy {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

// A whole-point coordinate far outside any screen; what a page sends is
// clamped to it before it becomes an integer.
int to_point(double value)
{
    constexpr double limit = 1 << 20;
    return static_cast<int>(std::clamp(value, -limit, limit));
}

// A region covering the rectangles (in points), in cells of `scale` to a
// point, rounded outward to whole cells: whole points for GTK, the window's
// pixels for its X shape (a page places what it draws on whole device
// pixels, half points at a scale of 2). Built in one call: adding
// rectangles one by one costs time in the square of their number.
RegionPtr region_from(std::vector<LogicalRect> const& rects, int scale = 1)
{
    std::vector<cairo_rectangle_int_t> cells;
    cells.reserve(rects.size());
    for (auto const& rect : rects) {
        int left = to_point(std::floor(rect.x * scale));
        int top = to_point(std::floor(rect.y * scale));
        int right = to_point(std::ceil((rect.x + rect.width) * scale));
        int bottom = to_point(std::ceil((rect.y + rect.height) * scale));
        if (right > left && bottom > top)
            cells.push_back({ left, top, right - left, bottom - top });
    }
    return RegionPtr(cairo_region_create_rectangles(cells.data(), static_cast<int>(cells.size())));
}

// The event a page gets when its drawn shape comes into use or goes out of
// it, with the same payload as the answer to a shape: {drawn: bool}.
constexpr std::string_view shape_drawn_event = events::window_shape_drawn;

Json drawn_answer(bool drawn)
{
    Json answer = Json::object();
    answer["drawn"] = drawn;
    return answer;
}

}

Json WebWindow::apply_shape(ipc::ShapeMessage const& shape)
{
    if (shape.input)
        (void)set_input_region(*shape.input);
    if (shape.visible)
        (void)set_visible_region(*shape.visible);
    return drawn_answer(!window_blends(GTK_WIDGET(m_window)));
}

Result<void> WebWindow::set_input_region(std::optional<std::vector<LogicalRect>> region)
{
    if (!region) {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(m_window), nullptr);
        return {};
    }
    gtk_widget_input_shape_combine_region(GTK_WIDGET(m_window), region_from(*region).get());
    return {};
}

Result<void> WebWindow::set_visible_region(std::optional<std::vector<LogicalRect>> region)
{
    m_visible_region = std::move(region);
    apply_visible_region();
    return {};
}

void WebWindow::apply_visible_region()
{
    bool composited = window_blends(GTK_WIDGET(m_window));
    bool was_shaped = m_shaped;
    if (m_traits.screen_visual_without_compositor)
        set_exposed_background(composited);
    apply_visible_shape(composited);
    // A page that sends its drawn shape stops sending it under a compositing
    // manager, so the one kept here may be out of date when the manager
    // goes: the page is told, and sends a fresh one.
    if (m_visible_region && m_shaped != was_shaped) {
        auto told = m_app.emit_to(label(), shape_drawn_event, drawn_answer(!composited));
        if (!told)
            g_debug("could not tell the page about its window shape: %s", told.error().c_str());
    }
}

void WebWindow::apply_visible_shape(bool composited)
{
    // The shape is in the window's pixels, the page's parts and the
    // layers' in points.
    int const scale = x11::window_scale(m_window);
    RegionPtr shape;
    if (!composited && m_visible_region) {
        shape = region_from(*m_visible_region, scale);
        if (auto const* layers = layers_solid_region()) {
            RegionPtr pixels(x11::points_to_pixels(layers, scale));
            cairo_region_union(shape.get(), pixels.get());
        }
    } else if ((!composited || m_plain) && m_definition.corner_radius > 0) {
        // WebKit's non-composited path lays each update over the last one,
        // so a partly transparent pixel darkens with every repaint: under a
        // compositor such a window keeps only the pixels its panel covers
        // whole.
        shape = region_from(rounded_outline(composited, scale));
    }
    // An undecorated window's frame takes the same shape at once (a
    // decorated one's frame also holds its title).
    auto const frame = gtk_window_get_decorated(m_window) ? x11::ShapeFrame::No : x11::ShapeFrame::Yes;
    if (!shape) {
        // Only a shaped window is told to drop its shape: pages send their
        // shape often, and each request makes the window manager look again.
        if (m_shaped)
            x11::set_bounding_shape(m_window, nullptr, frame);
        m_shaped = false;
        return;
    }
    x11::set_bounding_shape(m_window, shape.get(), frame);
    m_shaped = true;
}

void WebWindow::set_exposed_background(bool composited)
{
    auto* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!window || m_background_cleared == !composited)
        return;
    m_background_cleared = !composited;
    // Without a compositor, a part the shape takes in shows what the window
    // last held there until the window paints it, and the X server would
    // clear it to the background first: black here. So the window has no
    // background then. Under a compositor the window's image must start
    // clear, or whatever the page does not paint is black.
    // (Deprecated in GTK 3 for painting in the draw handler, which does not
    // reach what the X server does before the window paints.)
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (composited) {
        GdkRGBA clear { 0, 0, 0, 0 };
        gdk_window_set_background_rgba(window, &clear);
    } else {
        gdk_window_set_background_pattern(window, nullptr);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

std::vector<LogicalRect> WebWindow::rounded_outline(bool whole_pixels, int scale) const
{
    // One band per pixel row of each corner, inset to where the arc passes
    // through the middle of the row, and the full width between them; in
    // pixels, the window's points times the scale.
    gint width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    width *= scale;
    height *= scale;
    double const r = std::min({ double(m_definition.corner_radius) * scale, width / 2.0, height / 2.0 });
    std::vector<LogicalRect> bands;
    int const rows = static_cast<int>(std::floor(r));
    for (int row = 0; row < rows; ++row) {
        double const dy = whole_pixels ? r - row : r - (row + 0.5);
        double const arc = r - std::sqrt(std::max(0.0, r * r - dy * dy));
        double const inset = whole_pixels ? std::ceil(arc) : std::round(arc);
        bands.push_back({ inset, double(row), width - 2 * inset, 1 });
        bands.push_back({ inset, double(height - 1 - row), width - 2 * inset, 1 });
    }
    if (height > 2 * rows)
        bands.push_back({ 0, double(rows), double(width), double(height - 2 * rows) });
    return bands;
}

}
