#pragma once

// A rectangle of whole pixels (or whole points) of a window or an image:
// what a frame draws again, what a marker covers, the part of an image that
// shows. The overlays' repaint bookkeeping is done in these.

#include <vector>

namespace mirevan {

// A width or height of 0 or less holds no pixel.
struct PixelRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    // The part shared with the other, empty (all 0) when none.
    PixelRect intersected(PixelRect const& other) const;
    // The smallest rectangle holding both; an empty one adds nothing.
    PixelRect united(PixelRect const& other) const;
    // Whether the two overlap or meet at an edge or a corner.
    bool touches(PixelRect const& other) const;

    bool operator==(PixelRect const&) const = default;
};

// The rectangles inside `within`, cut to it, with those that overlap or
// touch joined into their common box (again until none touches another),
// so that each part is drawn once; in the order they were first kept.
// Rectangles far apart stay apart: two small ones never become the span
// between them.
std::vector<PixelRect> join_touching(std::vector<PixelRect> const& rects, PixelRect const& within);

}
