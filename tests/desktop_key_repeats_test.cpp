#include "desktop/key_repeats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mirevan::desktop;

namespace {

// One event: "d<key>" a press while the steered pet is carried, "p<key>" a
// press while it is not, "r<key>" a press the display marks as a repeat
// while the pet is carried (looked at before the toolkit, then as a press
// if it passes), "u<key>" a release, "f" the focus lost. A press's expected
// answer is 'x' (dropped) or '.' (passed to the page).
struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string expected;
};

}

TEST(KeyRepeats, drops_only_a_held_keys_repeats_while_the_pet_is_steered)
{
    std::vector<Case> const cases {
        { "a held key's repeats while steered", { "d1", "d1", "d1", "u1" }, ".xx" },
        { "a fresh press after a release passes", { "d1", "u1", "d1", "d1" }, "..x" },
        { "repeats pass while nothing is carried", { "p1", "p1", "d1", "p1" }, "..x." },
        { "two keys held are each their own", { "d1", "d2", "d1", "d2", "u1", "d1" }, "..xx." },
        { "the first repeat after the focus came back passes", { "d1", "d1", "f", "d1", "d1" }, ".x.x" },
        { "a release of a key never pressed changes nothing", { "u3", "d3", "d3" }, ".x" },
        { "the display's repeats of a held key while steered", { "d1", "r1", "r1", "u1", "d1" }, ".xx." },
        { "the display's first repeat after the focus came back passes", { "d1", "f", "r1", "r1" }, "..x" },
    };
    for (auto const& test : cases) {
        KeyRepeats repeats;
        std::string answers;
        for (auto const& event : test.events) {
            if (event == "f") {
                repeats.focus_lost();
                continue;
            }
            auto const key = unsigned(std::stoul(event.substr(1)));
            if (event[0] == 'r' && repeats.drops_repeat(key, true))
                answers += 'x';
            else if (event[0] == 'u')
                repeats.release(key);
            else
                answers += repeats.press(key, event[0] != 'p') ? 'x' : '.';
        }
        EXPECT_EQ(answers, test.expected) << test.name;
    }
}
