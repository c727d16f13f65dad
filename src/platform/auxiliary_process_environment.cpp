#include "platform/auxiliary_process_environment.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

extern char** environ;

namespace mirevan::platform {

namespace {

constexpr char const* tiers_variable = "JSC_useJIT";
bool tiers_reserved = false;

// WebKit's allocator gives way to malloc when Malloc is set, whatever its
// value, so the pet's process cannot get it with a value of its own: a
// placeholder holds its place in the environment until the switch.
constexpr char const* allocator_variable = "Malloc";
constexpr char const* allocator_placeholder = "MIREVAN_AUXILIARY_ALLOCATOR";
char allocator_setting[] = "Malloc=1";
bool allocator_reserved = false;

// malloc's tunables, held the same way (the C library reads them when a
// process starts, so the program's own malloc keeps its defaults). A
// window's frame takes and frees layers of about a megabyte; with the
// defaults the heap gives their pages back at every free and faults them in
// again at the next frame.
constexpr char const* tunables_variable = "GLIBC_TUNABLES";
constexpr char const* tunables_placeholder = "MIREVAN_AUXILIARY_TUNABLES";
char tunables_setting[] = "GLIBC_TUNABLES=glibc.malloc.trim_threshold=16777216:glibc.malloc.top_pad=4194304:"
                          "glibc.malloc.mmap_threshold=8388608";
bool tunables_reserved = false;

// Makes the placeholder's entry `setting`, in place: one pointer stored, as
// a replaced value is.
void take_placeholder(std::string_view name, char* setting)
{
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const text(*entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
            *entry = setting;
            return;
        }
    }
}

}

void reserve_auxiliary_process_environment()
{
    // glibc adds a variable by moving the environment to a larger array,
    // which a getenv on another thread may still be reading: so both are
    // added here, before other threads run. Replacing the value of one
    // already there only swaps its pointer, and glibc keeps the old string:
    // that is what the later change does, with the program's threads running.
    if (!std::getenv(tiers_variable)) {
        setenv(tiers_variable, "true", 1);
        tiers_reserved = true;
    }
    if (!std::getenv(allocator_variable)) {
        setenv(allocator_placeholder, "reserved", 1);
        allocator_reserved = true;
    }
    if (!std::getenv(tunables_variable)) {
        setenv(tunables_placeholder, "reserved", 1);
        tunables_reserved = true;
    }
}

void use_auxiliary_process_environment()
{
    if (std::exchange(tiers_reserved, false))
        setenv(tiers_variable, "false", 1);
    if (std::exchange(allocator_reserved, false))
        take_placeholder(allocator_placeholder, allocator_setting);
    if (std::exchange(tunables_reserved, false))
        take_placeholder(tunables_placeholder, tunables_setting);
}

}
