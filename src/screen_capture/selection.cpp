/*
 * Chooses the window to capture from lists handed in, without asking the desktop anything.
 * candidate_windows filters the capture facility's list and sorts it by the ranks taken from the
 * stacking list; select_window then expects that front-to-back order and returns the first match.
 * Our own windows have to be gone by then, since a pet window over the probe points would
 * otherwise be picked itself.
 */
#include "screen_capture/selection.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace mirevan::screen_context_capture {

namespace {

constexpr double position_limit = 100000;
constexpr double size_limit = 4096;
constexpr std::uint32_t minimum_width = 80;
constexpr std::uint32_t minimum_height = 60;
constexpr double faded_alpha = 0.05;

// The finite test comes first because std::clamp would pass NaN through. Infinity becomes 0 too,
// not the limit.
double clamp_position(double value) { return std::isfinite(value) ? std::clamp(value, -position_limit, position_limit) : 0.0; }
double clamp_size(double value) { return std::isfinite(value) ? std::clamp(value, 1.0, size_limit) : 1.0; }

// Missing text becomes an empty string, which matches none of the names compared below.
std::string lowered(std::optional<std::string> const& text) { return text ? text::to_lower(*text) : std::string(); }

// The left and top edges belong to the window, the right and bottom ones do not, so a point on the
// border between two adjacent windows lies in just one.
bool holds(desktop::PlatformWindow const& window, double px, double py)
{
    return window.x <= px && px < window.x + window.width && window.y <= py && py < window.y + window.height;
}

// Strict comparisons: windows that merely touch the rectangle do not overlap it.
bool overlaps(desktop::PlatformWindow const& window, ScreenContextRect const& rect)
{
    return rect.x + rect.width > window.x && window.x + window.width > rect.x && rect.y + rect.height > window.y
        && window.y + window.height > rect.y;
}

// Front-to-back positions of the visible normal windows of the stacking list.
std::unordered_map<std::uint32_t, std::size_t> front_to_back_ranks(std::vector<desktop::WindowRecord> const& on_screen)
{
    std::unordered_map<std::uint32_t, std::size_t> ranks;
    for (std::size_t i = 0; i < on_screen.size(); ++i) {
        auto const& entry = on_screen[i];
        // An entry without a layer is dropped, while one without an alpha value counts as visible.
        if (!entry.layer || *entry.layer != 0)
            continue;
        if (entry.alpha && *entry.alpha <= faded_alpha)
            continue;
        // Checked before the cast, which would otherwise wrap an out-of-range number onto another
        // window's id.
        if (!entry.number || *entry.number < 0 || *entry.number > std::numeric_limits<std::uint32_t>::max())
            continue;
        // The index is the rank; skipped entries leave gaps, which do no harm as only the order
        // counts. If a number occurs twice, its later position wins.
        ranks[static_cast<std::uint32_t>(*entry.number)] = i;
    }
    return ranks;
}

}

Json to_json(ScreenContextRect const& rect)
{
    Json json = Json::object();
    json["x"] = rect.x;
    json["y"] = rect.y;
    json["width"] = rect.width;
    json["height"] = rect.height;
    return json;
}

ScreenContextRect clamp_context_rect(double x, double y, double width, double height)
{
    return { clamp_position(x), clamp_position(y), clamp_size(width), clamp_size(height) };
}

bool is_self_window(CaptureWindow const& window, std::uint32_t own_pid)
{
    if (window.pid && *window.pid == static_cast<std::int64_t>(own_pid))
        return true;
    auto title = lowered(window.title);
    auto app_name = lowered(window.app_name);
    // Searched for anywhere in the lowered text, so these must be written in lower case.
    for (auto const* name : { "mirevan", "dorvale" }) {
        if (title.find(name) != std::string::npos || app_name.find(name) != std::string::npos)
            return true;
    }
    return false;
}

bool is_system_surface(CaptureWindow const& window)
{
    auto app_name = lowered(window.app_name);
    auto title = lowered(window.title);
    // Whole names only, so a longer title that merely contains "dock" stays eligible.
    return app_name == "dock" || app_name == "window server" || app_name == "systemuiserver" || title == "menubar" || title == "dock";
}

std::vector<CaptureCandidate> candidate_windows(std::vector<CaptureWindow> windows,
    std::optional<std::vector<desktop::WindowRecord>> const& on_screen, std::uint32_t own_pid)
{
    // No list and an empty list differ: without one all windows may pass, with an empty one none
    // does.
    std::optional<std::unordered_map<std::uint32_t, std::size_t>> ranks;
    if (on_screen)
        ranks = front_to_back_ranks(*on_screen);

    std::vector<std::pair<std::size_t, CaptureCandidate>> kept;
    for (auto& window : windows) {
        if (is_self_window(window, own_pid) || is_system_surface(window))
            continue;
        // An unknown minimised state counts as not minimised, but a window without geometry cannot
        // be placed and is dropped.
        if (window.minimized.value_or(false) || !window.geometry)
            continue;
        auto const geometry = *window.geometry;
        if (geometry.width < minimum_width || geometry.height < minimum_height)
            continue;
        std::size_t rank = 0;
        if (ranks) {
            auto it = ranks->find(window.id);
            if (it == ranks->end())
                continue;
            rank = it->second;
        }
        desktop::PlatformWindow rect { window.id, static_cast<double>(geometry.x), static_cast<double>(geometry.y),
            static_cast<double>(geometry.width), static_cast<double>(geometry.height) };
        // The window is moved from here on; its id and geometry were read above.
        kept.emplace_back(rank, CaptureCandidate { std::move(window), rect });
    }
    // Compares ranks alone; the stable sort keeps the facility's order for equal ones.
    if (ranks)
        std::stable_sort(kept.begin(), kept.end(), [](auto const& a, auto const& b) { return a.first < b.first; });

    std::vector<CaptureCandidate> candidates;
    candidates.reserve(kept.size());
    for (auto& entry : kept)
        candidates.push_back(std::move(entry.second));
    return candidates;
}

// The result points into `candidates`, so it is valid only while that vector lives unchanged.
CaptureCandidate const* select_window(std::vector<CaptureCandidate> const& candidates, ScreenContextRect const& rect)
{
    auto const [x, y, w, h] = rect;
    // Example: a pet at (100, 100) of 200 x 100 is probed at (200, 150), (200, 182), (200, 208),
    // (150, 170) and (250, 170).
    std::array<std::pair<double, double>, 5> const probes { {
        { x + 0.5 * w, y + 0.5 * h },
        { x + 0.5 * w, y + 0.82 * h },
        // Just below the pet: the window it stands on.
        { x + 0.5 * w, y + h + 8 },
        { x + 0.25 * w, y + 0.7 * h },
        { x + 0.75 * w, y + 0.7 * h },
    } };
    // Windows are the outer loop, so stacking outranks the probe order: a front window under the
    // last probe alone beats one behind it that holds the centre.
    for (auto const& candidate : candidates) {
        for (auto const& [px, py] : probes) {
            if (holds(candidate.rect, px, py))
                return &candidate;
        }
    }
    // Reached only when no candidate holds a probe point, for instance when a window covers just a
    // corner of the pet.
    for (auto const& candidate : candidates) {
        if (overlaps(candidate.rect, rect))
            return &candidate;
    }
    return nullptr;
}

}
