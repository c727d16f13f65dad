/*
 * Reads a scene of animated avatar previews from a page's JSON, checks it, and passes it to the
 * window that draws it. The command's reader turns the JSON into a typed scene or an error, and
 * the handler then checks the window and the sheets before the layer sees anything. The other
 * functions are pure calculations on a scene: which pixels of a preview show, which step is due at
 * a given time, and which scaled cuts to make or drop. They keep no state, so the caller supplies
 * the elapsed time and the cuts it holds.
 */
#include "desktop/avatar_previews.hpp"

#include "core/window_labels.hpp"
#include "desktop/pet_sprite.hpp"
#include "desktop/window_layers.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace mirevan::desktop {

namespace {

// The reader's errors name the field as the page sends it.
Result<Json const*> field(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("preview field ") + key + " is missing");
    // Points into `object`, so it is valid only while that JSON value lives unchanged.
    return &*it;
}

// Both limits are allowed values.
Result<double> number_in(Json const& object, char const* key, double low, double high)
{
    MIREVAN_TRY_ASSIGN(auto value, field(object, key));
    if (!value->is_number())
        return make_error(std::string("preview field ") + key + " must be a number");
    double const number = value->get<double>();
    // The finite test is needed for NaN, which is neither below `low` nor above `high` and would
    // pass the comparisons.
    if (!std::isfinite(number) || number < low || number > high)
        return make_error(std::string("preview field ") + key + " is out of range");
    return number;
}

Result<int> whole_in(Json const& object, char const* key, int low, int high)
{
    MIREVAN_TRY_ASSIGN(auto value, field(object, key));
    // A number written as 3.0 is refused too, since the JSON library holds it as a float. The
    // range is tested in 64 bits, before the narrowing to int could change the value.
    if (!value->is_number_integer() || value->get<int64_t>() < low || value->get<int64_t>() > high)
        return make_error(std::string("preview field ") + key + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return int(value->get<int64_t>());
}

// `what` names the field only when the value is no object; errors further in name x, y, width or
// height.
Result<LogicalRect> rect_of(Json const& value, char const* what)
{
    if (!value.is_object())
        return make_error(std::string("preview field ") + what + " must be an object");
    double const far = avatar_preview_position_limit;
    LogicalRect rect;
    MIREVAN_TRY_ASSIGN(rect.x, number_in(value, "x", -far, far));
    MIREVAN_TRY_ASSIGN(rect.y, number_in(value, "y", -far, far));
    MIREVAN_TRY_ASSIGN(rect.width, number_in(value, "width", 0, far));
    MIREVAN_TRY_ASSIGN(rect.height, number_in(value, "height", 0, far));
    return rect;
}

Result<LogicalRect> rect_in(Json const& object, char const* key)
{
    MIREVAN_TRY_ASSIGN(auto value, field(object, key));
    return rect_of(*value, key);
}

// The order of reading matters: columns and rows set the limits for the row and the steps, and the
// box sets those for the foot offset and the radius.
Result<AvatarPreview> read_preview(Json const& value)
{
    if (!value.is_object())
        return make_error("each preview must be an object");
    AvatarPreview preview;
    MIREVAN_TRY_ASSIGN(auto sheet, field(value, "sheet"));
    // The type test comes first because get_ref throws on a value that isn't a string.
    if (!sheet->is_string() || sheet->get_ref<std::string const&>().empty() || sheet->get_ref<std::string const&>().size() > avatar_preview_sheet_url_max)
        return make_error("preview field sheet must be a URL of at most 4096 bytes");
    preview.sheet = sheet->get<std::string>();
    MIREVAN_TRY_ASSIGN(preview.columns, whole_in(value, "columns", 1, sprite_grid_max));
    MIREVAN_TRY_ASSIGN(preview.rows, whole_in(value, "rows", 1, sprite_grid_max));
    // Rows count from 0: with 4 rows the last valid one is 3.
    MIREVAN_TRY_ASSIGN(preview.row, whole_in(value, "row", 0, preview.rows - 1));
    MIREVAN_TRY_ASSIGN(auto steps, field(value, "steps"));
    if (!steps->is_array() || steps->empty() || steps->size() > avatar_preview_steps_max)
        return make_error("preview field steps must be a list of 1 to 64 columns");
    for (auto const& step : *steps) {
        if (!step.is_number_integer() || step.get<int64_t>() < 0 || step.get<int64_t>() >= preview.columns)
            return make_error("each preview step must be a column of the grid");
        preview.steps.push_back(int(step.get<int64_t>()));
    }
    MIREVAN_TRY_ASSIGN(preview.box, rect_in(value, "box"));
    if (preview.box.width > avatar_preview_box_max || preview.box.height > avatar_preview_box_max)
        return make_error("preview field box is too large");
    MIREVAN_TRY_ASSIGN(preview.foot_offset, number_in(value, "footOffset", 0, preview.box.height));
    // At most half the shorter side, so that two corners never overlap: a box of 40 by 60 allows
    // up to 20.
    MIREVAN_TRY_ASSIGN(preview.radius, number_in(value, "radius", 0, std::min(preview.box.width, preview.box.height) / 2));
    return preview;
}

Result<std::any> read_scene_arg(Json const& value)
{
    auto scene = read_avatar_preview_scene(value);
    if (!scene)
        return std::move(scene).take_error();
    // The handler takes the scene out again as an AvatarPreviewScene, so the type stored here and
    // the one named there must stay the same.
    return std::any(std::move(scene).value());
}

// Whole pixels touched by a rectangle (outward), or only those it covers
// whole (inward).
PreviewPart outward(LogicalRect const& rect)
{
    int const left = int(std::floor(rect.x));
    int const top = int(std::floor(rect.y));
    // The far edge is rounded by itself, not the width: x 1.5 with width 2 ends at 3.5, so pixels
    // 1 to 3 are touched and the width is 3.
    return { left, top, int(std::ceil(rect.x + rect.width)) - left, int(std::ceil(rect.y + rect.height)) - top };
}

PreviewPart inward(LogicalRect const& rect)
{
    int const left = int(std::ceil(rect.x));
    int const top = int(std::ceil(rect.y));
    // The same x 1.5 and width 2 cover only pixel 2 whole. A rectangle narrower than a pixel can
    // round to a far edge before its near one (x 1.2, width 0.5 gives 2 and 1); the clamp makes
    // that 0.
    return { left, top, std::max(0, int(std::floor(rect.x + rect.width)) - left), std::max(0, int(std::floor(rect.y + rect.height)) - top) };
}

bool empty(PreviewPart const& rect) { return rect.width <= 0 || rect.height <= 0; }

PreviewPart intersect(PreviewPart const& a, PreviewPart const& b)
{
    int const left = std::max(a.x, b.x);
    int const top = std::max(a.y, b.y);
    int const right = std::min(a.x + a.width, b.x + b.width);
    int const bottom = std::min(a.y + a.height, b.y + b.height);
    // Without a shared part the size is 0 while the position still holds the larger coordinates,
    // so test the result with `empty`, not against a default rectangle.
    return { left, top, std::max(0, right - left), std::max(0, bottom - top) };
}

// `rect` without `cut`: up to four bands (above, below, left, right of it).
void subtract(PreviewPart const& rect, PreviewPart const& cut, std::vector<PreviewPart>& out)
{
    auto const overlap = intersect(rect, cut);
    // The cover misses this part, which is kept whole.
    if (empty(overlap)) {
        out.push_back(rect);
        return;
    }
    int const right = rect.x + rect.width;
    int const bottom = rect.y + rect.height;
    // The bands above and below take the full width, those at the sides only the height of the
    // overlap, so no pixel is listed twice. Cutting 4 by 4 at (3,3) out of 10 by 10 leaves areas
    // 30, 30, 12 and 12: 84, which is 100 less 16.
    if (overlap.y > rect.y)
        out.push_back({ rect.x, rect.y, rect.width, overlap.y - rect.y });
    if (overlap.y + overlap.height < bottom)
        out.push_back({ rect.x, overlap.y + overlap.height, rect.width, bottom - (overlap.y + overlap.height) });
    if (overlap.x > rect.x)
        out.push_back({ rect.x, overlap.y, overlap.x - rect.x, overlap.height });
    if (overlap.x + overlap.width < right)
        out.push_back({ overlap.x + overlap.width, overlap.y, right - (overlap.x + overlap.width), overlap.height });
}

}

// The previews as read_avatar_preview_scene takes them.
ipc::ShapeRef avatar_preview_scene_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built on the first call and shared afterwards. It has to change together with the reader
    // below: the same field names and kinds.
    static ipc::ShapeRef const scene = [] {
        auto const box = named("PreviewRect", rect());
        auto const preview = named("AvatarPreview",
            object({ required("sheet", text()), required("columns", integer()), required("rows", integer()), required("row", integer()),
                required("steps", list(integer())), required("box", box), required("footOffset", number()), required("radius", number()) }));
        return named("AvatarPreviewScene",
            object({ required("previews", list(preview)), required("clip", box), required("covers", list(box)), required("interval", number()) }));
    }();
    return scene;
}

// Everything or nothing: the first bad field ends the reading with its error, and no partial scene
// gets out. List lengths are tested before any item is read.
Result<AvatarPreviewScene> read_avatar_preview_scene(Json const& value)
{
    if (!value.is_object())
        return make_error("the previews must be an object");
    AvatarPreviewScene scene;
    MIREVAN_TRY_ASSIGN(auto previews, field(value, "previews"));
    if (!previews->is_array() || previews->size() > avatar_previews_max)
        return make_error("preview field previews must be a list of at most 256 previews");
    for (auto const& item : *previews) {
        MIREVAN_TRY_ASSIGN(auto preview, read_preview(item));
        scene.previews.push_back(std::move(preview));
    }
    MIREVAN_TRY_ASSIGN(scene.clip, rect_in(value, "clip"));
    MIREVAN_TRY_ASSIGN(auto covers, field(value, "covers"));
    if (!covers->is_array() || covers->size() > avatar_preview_covers_max)
        return make_error("preview field covers must be a list of at most 16 rectangles");
    for (auto const& cover : *covers) {
        MIREVAN_TRY_ASSIGN(auto rect, rect_of(cover, "covers"));
        scene.covers.push_back(rect);
    }
    MIREVAN_TRY_ASSIGN(scene.interval_ms, number_in(value, "interval", avatar_preview_interval_min_ms, avatar_preview_interval_max_ms));
    return scene;
}

std::vector<PreviewPart> avatar_preview_visible_parts(LogicalRect const& box, LogicalRect const& clip, std::vector<LogicalRect> const& covers)
{
    std::vector<PreviewPart> parts;
    // Rounded so that nothing is drawn where it shouldn't be: the box takes in pixels it touches
    // in part, but the clip gives up those at its edge that it doesn't cover whole.
    auto const shown = intersect(outward(box), inward(clip));
    if (empty(shown))
        return parts;
    parts.push_back(shown);
    // Each cover is cut out of what the earlier ones left, so the parts never overlap, whatever
    // the covers do among themselves. Covers are rounded outward: a pixel covered in part counts
    // as hidden.
    for (auto const& cover : covers) {
        std::vector<PreviewPart> left;
        for (auto const& part : parts)
            subtract(part, outward(cover), left);
        parts = std::move(left);
    }
    std::erase_if(parts, empty);
    return parts;
}

// Gives the number of steps passed and the time until the next one. With an interval of 100, 250
// ms gives step 2 and 50 ms to wait.
AvatarPreviewStep avatar_preview_step_at(double interval_ms, double since_ms)
{
    // In whole milliseconds; past a year the time stops counting.
    constexpr double longest_ms = 365.0 * 24 * 3600 * 1000;
    // Rounds to the nearest millisecond, then clamps. The lower limit must stay at 1 or more,
    // since the interval is a divisor below.
    auto const interval = std::int64_t(std::clamp(std::floor(interval_ms + 0.5), avatar_preview_interval_min_ms, avatar_preview_interval_max_ms));
    // Negative, infinite and NaN times count as the start. The cap is applied before the
    // conversion, which is undefined for a double too large for the integer.
    auto const since = std::isfinite(since_ms) && since_ms > 0 ? std::int64_t(std::floor(std::min(since_ms, longest_ms))) : 0;
    // The wait is never 0: exactly on a boundary it is a full interval, so a timer set from it
    // can't fire again at once.
    return { std::size_t(since / interval), double(interval - since % interval) };
}

int avatar_preview_column(AvatarPreview const& preview, std::size_t step)
{
    if (preview.steps.empty())
        return 0;
    // The animation loops: with three steps, step 4 shows the entry at index 1.
    return preview.steps[step % preview.steps.size()];
}

AvatarPreviewCut avatar_preview_cut(AvatarPreview const& preview, int scale)
{
    // Identifies a cut by what is copied here. The position of the box and the list of steps are
    // left out, so a preview that moves, or one that plays other columns of the same row, uses the
    // same cut.
    return { preview.sheet, preview.columns, preview.rows, preview.row, preview.box.width, preview.box.height, preview.foot_offset,
        preview.radius, scale };
}

AvatarPreviewCutPlan plan_avatar_preview_cuts(std::set<AvatarPreviewCut> const& held, AvatarPreviewScene const& scene, int scale)
{
    // A set, so that previews with equal cuts ask for one only, and sorted, as set_difference
    // requires of both sides.
    std::set<AvatarPreviewCut> wanted;
    for (auto const& preview : scene.previews)
        wanted.insert(avatar_preview_cut(preview, scale));
    AvatarPreviewCutPlan plan;
    // With A and B held and B and C wanted, C is cut and A is dropped.
    std::ranges::set_difference(wanted, held, std::back_inserter(plan.cut));
    // An empty scene drops nothing: the held cuts stay ready for when previews are shown again.
    if (!wanted.empty())
        std::ranges::set_difference(held, wanted, std::back_inserter(plan.drop));
    return plan;
}

Result<void> show_avatar_previews(AppHandle& app, std::string_view label, AvatarPreviewScene const& scene)
{
    // Tested first, so that a call from another window ends before any sheet is looked up.
    if (label != menu_surface_label)
        return make_error("only the settings window draws avatar previews");
    // Every sheet passes the scheme handlers' checks before anything is
    // drawn; the window reads it only after that.
    for (auto const& preview : scene.previews)
        MIREVAN_TRY(resolve_sheet_url(preview.sheet, app.asset_scope()));
    auto* window = app.window(label);
    if (!window)
        return make_error(std::string(label) + " window unavailable");
    // Drawing previews is an extra interface that a window may or may not implement, so it is
    // asked for at run time.
    auto* layer = dynamic_cast<AvatarPreviewLayer*>(window);
    if (!layer)
        return make_error("this window draws no avatar previews");
    // An empty scene gets here as well; the layer has to handle it.
    return layer->show_avatar_previews(scene);
}

void register_avatar_preview_commands(ipc::CommandTable& table)
{
    // The label comes from the call itself, not from an argument the page fills in. Index 0 in the
    // handler is the position of "scene" in the argument list.
    table.add({ .name = "show_avatar_previews",
        .mode = ipc::CommandMode::Sync,
        .args = { { .key = "scene", .type = ipc::ArgType::Record, .reader = read_scene_arg, .shape = avatar_preview_scene_shape() } },
        .handler = [](ipc::CommandCall& call) -> ipc::CommandResult {
            return ipc::null_or_error(show_avatar_previews(call.app, call.window_label, call.args.record<AvatarPreviewScene>(0)));
        },
        .max_args_bytes = avatar_previews_args_max_bytes });
}

}
