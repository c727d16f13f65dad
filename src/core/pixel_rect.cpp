/*
 * Does the arithmetic of half-open pixel rectangles: overlap, common box, contact, and joining a
 * list. The joining step cuts each input to a frame with `intersected`, then grows it with
 * `united` for as long as `touches` finds a kept neighbour.
 */
#include "core/pixel_rect.hpp"

#include <algorithm>

namespace mirevan {

PixelRect PixelRect::intersected(PixelRect const& other) const
{
    int const left = std::max(x, other.x);
    int const top = std::max(y, other.y);
    int const far_right = std::min(right(), other.right());
    int const far_bottom = std::min(bottom(), other.bottom());
    // Rectangles that only share an edge stop here: far_right equals left, and the shared part
    // holds no pixel, though `touches` accepts the same pair.
    if (far_right <= left || far_bottom <= top)
        return {};
    return { left, top, far_right - left, far_bottom - top };
}

PixelRect PixelRect::united(PixelRect const& other) const
{
    if (empty())
        return other;
    if (other.empty())
        return *this;
    int const left = std::min(x, other.x);
    int const top = std::min(y, other.y);
    return { left, top, std::max(right(), other.right()) - left, std::max(bottom(), other.bottom()) - top };
}

bool PixelRect::touches(PixelRect const& other) const
{
    return x <= other.right() && other.x <= right() && y <= other.bottom() && other.y <= bottom();
}

std::vector<PixelRect> join_touching(std::vector<PixelRect> const& rects, PixelRect const& within)
{
    std::vector<PixelRect> out;
    // No two rectangles in `out` touch. With {0,0,2,2} and {6,0,2,2} kept, {2,0,4,2} absorbs the
    // first, becomes {0,0,6,2}, and so reaches the second: {0,0,8,2}.
    for (auto const& rect : rects) {
        auto joined = rect.intersected(within);
        if (joined.empty())
            continue;
        // Joining may reach rectangles kept earlier: look again until none
        // touches.
        for (bool merged = true; merged;) {
            merged = false;
            for (auto it = out.begin(); it != out.end(); ++it) {
                if (joined.touches(*it)) {
                    joined = joined.united(*it);
                    // Erasing invalidates the iterator, hence the break and the new scan.
                    out.erase(it);
                    merged = true;
                    break;
                }
            }
        }
        out.push_back(joined);
    }
    return out;
}

}
