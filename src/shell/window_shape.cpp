// The parts of a window that take the pointer and that are shown at all, as
// its page reports them.

#include "shell/web_window.hpp"

#include <cmath>
#include <memory>

namespace mirevan::shell {

namespace {

struct RegionDestroy {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

// A region covering the rectangles, rounded outward to whole points.
RegionPtr region_from(std::vector<LogicalRect> const& rects)
{
    RegionPtr region(cairo_region_create());
    for (auto const& rect : rects) {
        int left = static_cast<int>(std::floor(rect.x));
        int top = static_cast<int>(std::floor(rect.y));
        int right = static_cast<int>(std::ceil(rect.x + rect.width));
        int bottom = static_cast<int>(std::ceil(rect.y + rect.height));
        cairo_rectangle_int_t cell { left, top, right - left, bottom - top };
        cairo_region_union_rectangle(region.get(), &cell);
    }
    return region;
}

}

void WebWindow::apply_shape(ipc::ShapeMessage const& shape)
{
    if (shape.input)
        (void)set_input_region(*shape.input);
    if (shape.visible)
        (void)set_visible_region(*shape.visible);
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
    bool composited = gdk_screen_is_composited(gtk_window_get_screen(m_window));
    if (composited || !m_visible_region) {
        gtk_widget_shape_combine_region(GTK_WIDGET(m_window), nullptr);
        return;
    }
    gtk_widget_shape_combine_region(GTK_WIDGET(m_window), region_from(*m_visible_region).get());
}

}
