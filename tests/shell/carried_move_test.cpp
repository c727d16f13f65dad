// A clock with a change due near the carried pet's next window move wakes
// with that move, within a frame either side; a change further on than the
// next step wakes with that step only to look again; a change before it, or
// no move under way, wakes on its own.

#include "shell/carried_move.hpp"

#include <gtest/gtest.h>

using mirevan::shell::StepWake;
using mirevan::shell::wake_beside_step;

TEST(CarriedMove, another_clock_wakes_with_a_step_due_within_the_slack)
{
    constexpr gint64 slack = 16667;
    struct Case {
        char const* what;
        std::optional<gint64> step;
        gint64 now;
        StepWake wake;
    };
    // The change falls due at 100000 in every case.
    Case const cases[] = {
        { "no move under way", std::nullopt, 0, { 100000, true } },
        { "the step a little before the change", 90000, 0, { 90000, true } },
        { "the step a little after the change", 110000, 0, { 110000, true } },
        { "the step a frame before, at the edge", 100000 - slack, 0, { 100000 - slack, true } },
        { "the step a frame after, at the edge", 100000 + slack, 0, { 100000 + slack, true } },
        { "the step well before: a look at it", 100000 - slack - 1, 0, { 100000 - slack - 1, false } },
        { "the step well after: the change alone", 100000 + slack + 1, 0, { 100000, true } },
        { "the step due already", 95000, 95000, { 100000, true } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wake_beside_step(100000, c.step, c.now, slack), c.wake) << c.what;
}
