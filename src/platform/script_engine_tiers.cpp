#include "platform/script_engine_tiers.hpp"

#include <cstdlib>
#include <utility>

namespace mirevan::platform {

namespace {

constexpr char const* variable = "JSC_useJIT";
bool reserved = false;

}

void reserve_script_engine_tiers()
{
    if (std::getenv(variable))
        return;
    // glibc adds a variable by moving the environment to a larger array,
    // which a getenv on another thread may still be reading: so it is added
    // here, before other threads run. Replacing the value of one already
    // there only swaps its pointer, and glibc keeps the old string: that is
    // what the later change does, with the program's threads running.
    setenv(variable, "true", 1);
    reserved = true;
}

void interpret_later_web_processes()
{
    if (std::exchange(reserved, false))
        setenv(variable, "false", 1);
}

}
