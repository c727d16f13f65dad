// What the web processes started before and after the pet's get in their
// environment. Each case runs in a child process of its own, so that what it
// sets stays there.

#include <gtest/gtest.h>

#include "support/in_child.hpp"

#include "platform/auxiliary_process_environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace {

using mirevan::test::in_child;

std::optional<std::string> variable(char const* name)
{
    char const* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(AuxiliaryProcessEnvironment, the_pet_process_keeps_the_defaults_and_later_ones_switch_without_moving_the_environment)
{
    EXPECT_EQ(0, in_child([] {
        unsetenv("JSC_useJIT");
        unsetenv("Malloc");
        unsetenv("GLIBC_TUNABLES");
        mirevan::platform::reserve_auxiliary_process_environment();
        // Any value of Malloc would give the pet's process malloc too.
        bool const pet_defaults = variable("JSC_useJIT") == "true" && !variable("Malloc") && !variable("GLIBC_TUNABLES");
        // The environment's array stays where it is, so a getenv on another
        // thread never reads a freed one.
        char** const array = environ;
        mirevan::platform::use_auxiliary_process_environment();
        bool const later_switched = variable("JSC_useJIT") == "false" && variable("Malloc") == "1"
            && variable("GLIBC_TUNABLES").value_or("").starts_with("glibc.malloc.trim_threshold=") && environ == array;
        // Adding a variable afterwards moves the array with the switched entries.
        setenv("MIREVAN_TEST_AFTER", "1", 1);
        bool const kept = variable("Malloc") == "1" && variable("JSC_useJIT") == "false";
        return pet_defaults && later_switched && kept ? 0 : 1;
    }));
}

TEST(AuxiliaryProcessEnvironment, the_users_own_settings_hold_for_every_process)
{
    for (char const* theirs : { "true", "false", "0" }) {
        EXPECT_EQ(0, in_child([theirs] {
            setenv("JSC_useJIT", theirs, 1);
            setenv("Malloc", theirs, 1);
            setenv("GLIBC_TUNABLES", theirs, 1);
            mirevan::platform::reserve_auxiliary_process_environment();
            mirevan::platform::use_auxiliary_process_environment();
            return variable("JSC_useJIT") == theirs && variable("Malloc") == theirs && variable("GLIBC_TUNABLES") == theirs ? 0 : 1;
        })) << theirs;
    }
}

TEST(AuxiliaryProcessEnvironment, nothing_changes_without_the_early_reservation)
{
    EXPECT_EQ(0, in_child([] {
        unsetenv("JSC_useJIT");
        unsetenv("Malloc");
        unsetenv("GLIBC_TUNABLES");
        mirevan::platform::use_auxiliary_process_environment();
        return variable("JSC_useJIT") || variable("Malloc") || variable("GLIBC_TUNABLES") ? 1 : 0;
    }));
}

}
