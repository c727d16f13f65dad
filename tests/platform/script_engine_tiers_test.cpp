// Which script engine tiers the web processes started before and after the
// pet's get. Each case runs in a child process of its own, so that what it
// sets stays there.

#include <gtest/gtest.h>

#include "support/in_child.hpp"

#include "platform/script_engine_tiers.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

extern char** environ;

namespace {

using mirevan::test::in_child;

std::optional<std::string> setting()
{
    char const* value = std::getenv("JSC_useJIT");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScriptEngineTiers, the_pet_process_compiles_and_later_ones_interpret_without_moving_the_environment)
{
    EXPECT_EQ(0, in_child([] {
        unsetenv("JSC_useJIT");
        mirevan::platform::reserve_script_engine_tiers();
        bool const pet_compiles = setting() == "true";
        // The environment's array stays where it is, so a getenv on another
        // thread never reads a freed one.
        char** const array = environ;
        mirevan::platform::interpret_later_web_processes();
        bool const later_interpret = setting() == "false" && environ == array;
        return pet_compiles && later_interpret ? 0 : 1;
    }));
}

TEST(ScriptEngineTiers, the_users_own_setting_holds_for_every_process)
{
    for (char const* theirs : { "true", "false", "0" }) {
        EXPECT_EQ(0, in_child([theirs] {
            setenv("JSC_useJIT", theirs, 1);
            mirevan::platform::reserve_script_engine_tiers();
            mirevan::platform::interpret_later_web_processes();
            return setting() == theirs ? 0 : 1;
        })) << theirs;
    }
}

TEST(ScriptEngineTiers, nothing_changes_without_the_early_reservation)
{
    EXPECT_EQ(0, in_child([] {
        unsetenv("JSC_useJIT");
        mirevan::platform::interpret_later_web_processes();
        return setting() ? 1 : 0;
    }));
}

}
