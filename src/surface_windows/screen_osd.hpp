#pragma once

// The screen tutor's numbered markers: cleaning the caller's points, choosing
// the monitor the overlay covers and handing the markers to the shell, which
// draws them in a click-through window of its own (no page: the markers
// come with an answer, and a web view built or woken for them would paint
// them late).

#include "core/app_handle.hpp"
#include "core/geometry.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/shape.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::surface_windows {

inline constexpr std::size_t screen_osd_max_points = 5;
inline constexpr std::size_t screen_osd_label_max_chars = 48;
inline constexpr std::uint64_t screen_osd_default_duration_ms = 2800;
inline constexpr std::uint64_t screen_osd_min_duration_ms = 800;
inline constexpr std::uint64_t screen_osd_max_duration_ms = 8000;
inline constexpr std::string_view show_screen_osd_action = "show screen osd";
inline constexpr std::string_view hide_screen_osd_action = "hide screen osd";

// One point as the caller sends it.
struct ScreenOsdPointArg {
    std::optional<std::uint32_t> n;
    double x { 0 };
    double y { 0 };
    std::optional<std::string> label;
};

// One cleaned point as the overlay draws it.
struct ScreenOsdPoint {
    std::uint32_t n { 1 };
    double x { 0 };
    double y { 0 };
    std::string label;
};

struct ScreenOsdPayload {
    std::vector<ScreenOsdPoint> points;
    // The overlay window's top-left corner: a point is drawn at
    // (x - originX, y - originY) in the window.
    double origin_x { 0 };
    double origin_y { 0 };
    std::uint64_t duration_ms { screen_osd_default_duration_ms };
};

// What the shell draws: the markers over the placement (a whole monitor),
// in the configured appearance ("dark" or "light").
struct MarkerOverlayShow {
    LogicalRect placement;
    ScreenOsdPayload payload;
    std::string appearance { "dark" };
};

struct ScreenTutorTargetPoint {
    bool available { false };
    double x { 0 };
    double y { 0 };
    double scale_factor { 1.0 };
};

Json to_json(ScreenOsdPoint const& point);
Json to_json(ScreenOsdPayload const& payload);
Json to_json(ScreenTutorTargetPoint const& point);

// Reads the "points" argument: a list of objects {n, x, y, label} (n and
// label may be absent or null) or of sequences [n, x, y, label?]. The error
// text is the reader's reason.
Result<std::vector<ScreenOsdPointArg>> read_screen_osd_points(Json const& value);
// For the pages' types and the tests: the points as read_screen_osd_points
// takes them from the pages (objects; the reader also takes [n, x, y,
// label] lists), and what to_json writes of a target point.
ipc::ShapeRef screen_osd_points_shape();
ipc::ShapeRef screen_tutor_target_point_shape();

// White space runs become single blanks, the ends are trimmed, the first 48
// characters (not bytes) are kept; an empty result is "Here".
std::string sanitize_screen_osd_label(std::optional<std::string> const& label);

// At most five points with finite coordinates, in order; n kept when 1..5,
// else the point's place among the accepted ones; coordinates clamped.
std::vector<ScreenOsdPoint> clean_screen_osd_points(std::vector<ScreenOsdPointArg> const& points);

// The point that picks the monitor: the first numbered 1, else the first.
// The list must not be empty.
ScreenOsdPoint const& screen_osd_anchor(std::vector<ScreenOsdPoint> const& points);

// 2800 ms when absent, else clamped to 800..8000.
std::uint64_t screen_osd_duration(std::optional<std::uint64_t> duration_ms);

// Has the shell draw the markers over the placement, replacing any shown,
// in the configured appearance. Main thread.
Result<void> show_screen_osd_now(AppHandle& app, LogicalRect const& placement, ScreenOsdPayload const& payload);

// The commands' work, on the main thread (the router queues it there): an
// empty point list hides the overlay.
Result<void> show_screen_osd(AppHandle& app, std::vector<ScreenOsdPointArg> const& points, std::optional<std::uint64_t> duration_ms);
Result<void> hide_screen_osd(AppHandle& app);

ScreenTutorTargetPoint screen_tutor_target_point(double x, double y);

}
