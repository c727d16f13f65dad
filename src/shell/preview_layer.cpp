/*
 * Paints animated avatar cards over a web view's own drawing, from frames cut in advance out of
 * sprite sheets. show() takes a scene and starts the cuts it lacks; load() decodes and cuts off
 * the main thread, then hands the columns to the strip waiting in m_strips. A one-shot timer runs
 * step(), which queues redraws of the cards whose column changes, and draw() paints whatever
 * strips are ready at m_step. The cards share one clock, m_started, which starts over when the
 * view is mapped.
 */
#include "shell/preview_layer.hpp"

#include "core/asset_scope.hpp"
#include "shell/callback_guard.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace mirevan::shell {

using desktop::AvatarPreview;

namespace {

// Adds the outline to the path with its top-left corner at the origin: four arcs clockwise from
// the top right, which cairo joins with straight edges. The new sub-path keeps an earlier current
// point from being joined to the first arc.
void rounded_rectangle(cairo_t* cr, double width, double height, double radius)
{
    if (radius <= 0) {
        cairo_rectangle(cr, 0, 0, width, height);
        return;
    }
    double const pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - radius, radius, radius, -pi / 2, 0);
    cairo_arc(cr, width - radius, height - radius, radius, 0, pi / 2);
    cairo_arc(cr, radius, height - radius, radius, pi / 2, pi);
    cairo_arc(cr, radius, radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// A column of the row drawn as the page draws a card's sprite: the cell
// stretched over the box, shifted down by the foot offset with as much cut
// off its bottom, inside the box's rounded corners.
SurfacePtr cut_column(cairo_surface_t* sheet, int column, int columns, int rows, int row, double width, double height,
    double foot_offset, double radius, int scale)
{
    // Rounded up so that a fractional size loses no edge: 33.3 points at scale 2 are 66.6, so 67
    // pixels. The device scale set below lets the rest be drawn in points.
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(width * scale)), int(std::ceil(height * scale))));
    // A null column keeps its place in the strip, so the later ones stay at their index; draw()
    // passes over it.
    if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_set_device_scale(out.get(), scale, scale);
    // Divided as doubles, since a sheet need not split evenly: 100 pixels in 8 columns are cells
    // of 12.5.
    double const cell_width = double(cairo_image_surface_get_width(sheet)) / columns;
    double const cell_height = double(cairo_image_surface_get_height(sheet)) / rows;
    auto* cr = cairo_create(out.get());
    rounded_rectangle(cr, width, height, radius);
    cairo_clip(cr);
    cairo_translate(cr, 0, foot_offset);
    // With a height of 80 and a foot offset of 6 this leaves 74 points, from 6 to 80 in the box:
    // the cell's last 6 would fall below it. An offset past the height leaves an empty clip, not a
    // negative one.
    cairo_rectangle(cr, 0, 0, width, std::max(0.0, height - foot_offset));
    cairo_clip(cr);
    cairo_scale(cr, width / cell_width, height / cell_height);
    // After the scaling a unit is a sheet pixel, so the sheet is moved back by whole cells: column
    // 2 of 64-pixel cells puts it at -128 and that cell's left edge at 0.
    cairo_set_source_surface(cr, sheet, -column * cell_width, -row * cell_height);
    // As the page draws a scaled background: smooth, and only this cell.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, cell_width, cell_height);
    cairo_clip(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out.get());
    return out;
}

}

// m_whole_view is fixed here for the layer's life from the environment and the view's acceleration
// policy; redraw() chooses by it how much of the view to queue.
PreviewLayer::PreviewLayer(AssetScope& scope, GtkWidget* view)
    : m_scope(scope)
    , m_view(GObjectPtr<GtkWidget>::retain(view))
    , m_whole_view(!g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")
          && webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)))
              != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
    , m_alive(std::make_shared<bool>(true))
{
    // Connected after the view's own handler, or the page would be painted over the cards.
    g_signal_connect_after(m_view.get(), "draw", G_CALLBACK(draw_cb), this);
    g_signal_connect(m_view.get(), "map", G_CALLBACK(map_cb), this);
    g_signal_connect(m_view.get(), "unmap", G_CALLBACK(unmap_cb), this);
}

// The handlers, the timer and unfinished cuts all hold a bare `this`. The flag, which load() gives
// to run_off_main, is cleared for the cuts; the timer and the handlers are removed while the view
// is still held.
PreviewLayer::~PreviewLayer()
{
    *m_alive = false;
    cancel_timer();
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void PreviewLayer::show(desktop::AvatarPreviewScene scene)
{
    if (scene == m_scene)
        return;
    // What was drawn goes (the page's own pixels come back there)...
    redraw_all();
    m_scene = std::move(scene);
    // These two run parallel to the scene's previews, and draw() and report() index them
    // unchecked, so they are resized with every new scene. -1 means not painted yet.
    m_painted_columns.assign(m_scene.previews.size(), -1);
    m_paints.assign(m_scene.previews.size(), 0);
    // Only the first scene starts the clock; a later one joins the loop where it stands.
    if (m_started == 0)
        m_started = g_get_monotonic_time();
    m_step = current_step();

    // ... the frames of each card come, cut once per sheet, row and size.
    int const scale = std::max(1, gtk_widget_get_scale_factor(m_view.get()));
    std::set<StripKey> held;
    for (auto const& entry : m_strips)
        held.insert(entry.first);
    auto const plan = desktop::plan_avatar_preview_cuts(held, m_scene, scale);
    for (auto const& key : plan.drop)
        m_strips.erase(key);
    for (auto const& key : plan.cut)
        load(key);
    redraw_all();
    schedule();
}

// The empty strip goes into the map before the work starts, so the next show() finds its key among
// those held. A sheet that fails leaves its strip ready but without columns, and draw() paints
// nothing for it.
void PreviewLayer::load(StripKey const& key)
{
    auto strip = std::make_shared<Strip>();
    m_strips[key] = strip;
    m_cuts += 1;
    auto source = desktop::resolve_sheet_url(key.sheet, m_scope);
    if (!source) {
        strip->ready = true;
        strip->error = source.error();
        return;
    }
    std::weak_ptr<Strip> target = strip;
    // The work uses only its captured copies and fills a strip of its own. The members and GTK are
    // left to the function it returns.
    run_off_main([this, key, target, source = std::move(source).value()]() -> std::function<void()> {
        auto cut = std::make_shared<Strip>();
        auto decoded = decode_sheet(source);
        if (decoded.surface) {
            for (int column = 0; column < key.columns; ++column)
                cut->columns.push_back(cut_column(decoded.surface.get(), column, key.columns, key.rows, key.row, key.width, key.height,
                    key.foot_offset, key.radius, key.scale));
        } else {
            cut->error = decoded.error;
        }
        // The whole sheet is let go here, on this thread.
        return [this, key, target, cut] {
            // The key may have been dropped meanwhile, or dropped and cut anew under another
            // strip: a late result must fill neither.
            auto strip = target.lock();
            auto found = m_strips.find(key);
            if (!strip || found == m_strips.end() || found->second != strip)
                return;
            if (!cut->error.empty())
                g_printerr("warning: an avatar preview's sheet could not be drawn: %s\n", cut->error.c_str());
            strip->columns = std::move(cut->columns);
            strip->error = std::move(cut->error);
            strip->ready = true;
            int const scale = std::max(1, gtk_widget_get_scale_factor(m_view.get()));
            // Several cards can share one strip, so each one whose key matches is redrawn.
            for (auto const& preview : m_scene.previews) {
                if (desktop::avatar_preview_cut(preview, scale) == key)
                    redraw(preview);
            }
        };
    }, m_alive, "an avatar preview's frames");
}

void PreviewLayer::redraw(AvatarPreview const& preview)
{
    auto const parts = desktop::avatar_preview_visible_parts(preview.box, m_scene.clip, m_scene.covers);
    // WebKit's buffer renderer has GTK paint the view with GL, and a part
    // redrawn without a page frame comes out without the page's pixels
    // (the card's checker went): there the whole view is redrawn, from the
    // page's last frame, which costs the page nothing. WebKit's older path
    // (taken without a compositor, or for a view never composited) keeps its
    // own copy of the page, so the cards' parts are enough.
    if (m_whole_view) {
        if (!parts.empty())
            gtk_widget_queue_draw(m_view.get());
        return;
    }
    for (auto const& part : parts)
        gtk_widget_queue_draw_area(m_view.get(), part.x, part.y, part.width, part.height);
}

// Goes by the scene now in m_scene, which is why show() calls it both before and after replacing
// that.
void PreviewLayer::redraw_all()
{
    for (auto const& preview : m_scene.previews)
        redraw(preview);
}

std::size_t PreviewLayer::current_step() const
{
    // The monotonic clock counts microseconds: a difference of 450000 is 450 ms.
    double const since_ms = double(g_get_monotonic_time() - m_started) / 1000;
    return desktop::avatar_preview_step_at(m_scene.interval_ms, since_ms).index;
}

void PreviewLayer::cancel_timer()
{
    if (m_timer)
        g_source_remove(m_timer);
    m_timer = 0;
}

// The timer fires when the next step is due, and only while the window is
// shown and some shown card plays more than one frame.
void PreviewLayer::schedule()
{
    // At most one timer is pending, however often this is called.
    cancel_timer();
    if (!gtk_widget_get_mapped(m_view.get()))
        return;
    bool const plays = std::ranges::any_of(m_scene.previews, [&](AvatarPreview const& preview) {
        // Looks for two neighbouring steps that differ: 3, 3, 3 needs no timer, 0, 1, 0 does, and
        // an empty or single-step list finds none.
        return std::ranges::adjacent_find(preview.steps, std::ranges::not_equal_to {}) != preview.steps.end()
            && !desktop::avatar_preview_visible_parts(preview.box, m_scene.clip, m_scene.covers).empty();
    });
    if (!plays)
        return;
    double const since_ms = double(g_get_monotonic_time() - m_started) / 1000;
    auto const next = desktop::avatar_preview_step_at(m_scene.interval_ms, since_ms);
    // Rounded up so as not to wake before the step is due: 12.3 ms become 13. The floor of 1 keeps
    // a remainder of zero from firing at once.
    auto const delay = guint(std::max(1.0, std::ceil(next.ms_to_next)));
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, delay, [](gpointer data) -> gboolean {
        guarded("the avatar previews' next step", [&] {
            auto* self = static_cast<PreviewLayer*>(data);
            // This source ends when the callback returns, so its id is forgotten first; else
            // schedule(), called from step(), would remove it a second time.
            self->m_timer = 0;
            self->step();
        });
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

// Compares each card's column at the step last shown with the one due now, so a card that holds
// its column is not redrawn. m_step changes only after the loop, which needs the old value. After
// a late wake the steps between are skipped.
void PreviewLayer::step()
{
    auto const now = current_step();
    if (now != m_step) {
        for (auto const& preview : m_scene.previews) {
            if (desktop::avatar_preview_column(preview, now) != desktop::avatar_preview_column(preview, m_step))
                redraw(preview);
        }
        m_step = now;
    }
    schedule();
}

void PreviewLayer::map_cb(GtkWidget*, gpointer user_data)
{
    guarded("showing the avatar previews", [&] {
        // Shown again: the loops start over from their first frame.
        auto* self = static_cast<PreviewLayer*>(user_data);
        self->m_started = g_get_monotonic_time();
        self->m_step = 0;
        self->redraw_all();
        self->schedule();
    });
}

// Only the timer goes: the strips stay, so showing the view again needs no new cuts.
void PreviewLayer::unmap_cb(GtkWidget*, gpointer user_data)
{
    guarded("hiding the avatar previews", [&] { static_cast<PreviewLayer*>(user_data)->cancel_timer(); });
}

gboolean PreviewLayer::draw_cb(GtkWidget*, cairo_t* cr, gpointer user_data)
{
    return guarded("drawing the avatar previews", gboolean(FALSE), [&]() -> gboolean {
        static_cast<PreviewLayer*>(user_data)->draw(cr);
        // FALSE lets the signal go on to any handler after this one.
        return FALSE;
    });
}

void PreviewLayer::draw(cairo_t* cr)
{
    GdkRectangle area {};
    if (!gdk_cairo_get_clip_rectangle(cr, &area))
        return;
    int const scale = std::max(1, gtk_widget_get_scale_factor(m_view.get()));
    for (std::size_t index = 0; index < m_scene.previews.size(); ++index) {
        auto const& preview = m_scene.previews[index];
        auto found = m_strips.find(desktop::avatar_preview_cut(preview, scale));
        if (found == m_strips.end() || !found->second->ready)
            continue;
        int const column = desktop::avatar_preview_column(preview, m_step);
        auto const& columns = found->second->columns;
        // A failed strip has no columns and ends here. A negative column would too, since the cast
        // makes it a huge index.
        if (std::size_t(column) >= columns.size() || !columns[std::size_t(column)])
            continue;
        auto const parts = desktop::avatar_preview_visible_parts(preview.box, m_scene.clip, m_scene.covers);
        bool const touched = std::ranges::any_of(parts, [&](auto const& part) {
            // Edges that merely meet do not overlap: a part ending at x 50 is not touched by an
            // area starting there.
            return part.x < area.x + area.width && area.x < part.x + part.width && part.y < area.y + area.height && area.y < part.y + part.height;
        });
        if (!touched)
            continue;
        // Restored after each card, or its clip would also cut the next one.
        cairo_save(cr);
        for (auto const& part : parts)
            cairo_rectangle(cr, part.x, part.y, part.width, part.height);
        cairo_clip(cr);
        cairo_set_source_surface(cr, columns[std::size_t(column)].get(), preview.box.x, preview.box.y);
        cairo_paint(cr);
        cairo_restore(cr);
        m_painted_columns[index] = column;
        m_paints[index] += 1;
    }
}

// A failed strip counts as ready for draw() but is reported as not ready. `column` is the one last
// painted, which can trail `step`, and `cuts` counts every load since the layer was made, failed
// ones too.
Json PreviewLayer::report() const
{
    Json cards = Json::array();
    int const scale = std::max(1, gtk_widget_get_scale_factor(m_view.get()));
    for (std::size_t index = 0; index < m_scene.previews.size(); ++index) {
        auto const& preview = m_scene.previews[index];
        auto found = m_strips.find(desktop::avatar_preview_cut(preview, scale));
        cards.push_back({
            { "sheet", preview.sheet },
            { "box", { { "x", preview.box.x }, { "y", preview.box.y }, { "width", preview.box.width }, { "height", preview.box.height } } },
            { "ready", found != m_strips.end() && found->second->ready && found->second->error.empty() },
            { "column", m_painted_columns[index] },
            { "paints", m_paints[index] },
        });
    }
    return { { "step", m_step }, { "timer", m_timer != 0 }, { "cuts", m_cuts }, { "cards", cards } };
}

}
