#include "core/pixel_rect.hpp"

#include <gtest/gtest.h>

using namespace mirevan;

TEST(PixelRect, cuts_and_joins)
{
    struct Case {
        char const* what;
        PixelRect a;
        PixelRect b;
        PixelRect cut;
        PixelRect joined;
        bool touch;
    } const cases[] = {
        { "overlapping", { 0, 0, 10, 10 }, { 5, 6, 10, 10 }, { 5, 6, 5, 4 }, { 0, 0, 15, 16 }, true },
        { "one inside the other", { 0, 0, 10, 10 }, { 2, 3, 4, 4 }, { 2, 3, 4, 4 }, { 0, 0, 10, 10 }, true },
        // Meeting at an edge or a corner shares no pixel but touches.
        { "edge to edge", { 0, 0, 10, 10 }, { 10, 0, 5, 10 }, {}, { 0, 0, 15, 10 }, true },
        { "corner to corner", { 0, 0, 10, 10 }, { 10, 10, 5, 5 }, {}, { 0, 0, 15, 15 }, true },
        { "apart", { 0, 0, 10, 10 }, { 11, 0, 5, 5 }, {}, { 0, 0, 16, 10 }, false },
        { "negative places", { -20, -20, 15, 15 }, { -10, -10, 30, 30 }, { -10, -10, 5, 5 }, { -20, -20, 40, 40 }, true },
        // An empty one adds nothing to a join.
        { "empty", { 3, 4, 0, 7 }, { 20, 20, 5, 5 }, {}, { 20, 20, 5, 5 }, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.a.intersected(c.b), c.cut) << c.what;
        EXPECT_EQ(c.b.intersected(c.a), c.cut) << c.what;
        EXPECT_EQ(c.a.united(c.b), c.joined) << c.what;
        EXPECT_EQ(c.b.united(c.a), c.joined) << c.what;
        EXPECT_EQ(c.a.touches(c.b), c.touch) << c.what;
    }
}

TEST(PixelRect, joins_what_touches_within_bounds_and_no_more)
{
    PixelRect const field { 0, 0, 1280, 800 };
    struct Case {
        char const* what;
        std::vector<PixelRect> changed;
        std::vector<PixelRect> joined;
    } const cases[] = {
        // A drop that fell 4 pixels: its old and new places overlap, one box.
        { "moved a little", { { 100, 200, 60, 64 }, { 100, 204, 60, 64 } }, { { 100, 200, 60, 68 } } },
        // A drop back at the top after reaching the bottom: two boxes of
        // 60 x 64, not the 60 x 800 column between them.
        { "jumped", { { 100, 736, 60, 64 }, { 100, 0, 60, 64 } }, { { 100, 736, 60, 64 }, { 100, 0, 60, 64 } } },
        // Boxes that only touch are joined; the third joins the first two
        // once they are one.
        { "chained", { { 0, 0, 10, 10 }, { 20, 0, 10, 10 }, { 10, 0, 10, 10 } }, { { 0, 0, 30, 10 } } },
        // Cut to the field; a box wholly outside it is dropped.
        { "outside", { { -20, 790, 40, 40 }, { 1300, 0, 10, 10 } }, { { 0, 790, 20, 10 } } },
        { "nothing", {}, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(join_touching(c.changed, field), c.joined) << c.what;
}
