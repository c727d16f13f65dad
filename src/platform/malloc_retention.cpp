#include "platform/malloc_retention.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace mirevan::platform {

namespace {

constexpr char const* arena_max = "2";
constexpr int arena_max_value = 2;
constexpr char const* trim_threshold = "131072";
constexpr int trim_threshold_value = 128 * 1024;

// True when the user tuned glibc's malloc for this process: their values
// are the ones it runs with.
bool malloc_tuned_by_user()
{
    char const* tunables = std::getenv("GLIBC_TUNABLES");
    return std::getenv("MALLOC_ARENA_MAX") || std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("MALLOC_MMAP_THRESHOLD_")
        || (tunables && std::strstr(tunables, "glibc.malloc."));
}

}

void limit_malloc_retention()
{
    // glibc reads its MALLOC_* variables once, as a process starts: set here
    // they reach only the WebKit processes, which inherit our environment.
    // The web process allocates with glibc's malloc from many threads
    // (painting, fonts, images), and glibc by default gives each thread its
    // own arena and raises its trim threshold after each large block freed,
    // so freed memory stays mapped: with all the windows' pages loaded that
    // was 30 to 60 MB of its 150 to 200 MB. Two arenas and a fixed 128 KiB
    // trim threshold hand it back, at no CPU cost we could measure. setenv is
    // not safe beside a getenv on another thread, hence before any starts.
    bool const tuned = malloc_tuned_by_user();
    setenv("MALLOC_ARENA_MAX", arena_max, 0);
    setenv("MALLOC_TRIM_THRESHOLD_", trim_threshold, 0);
    if (tuned)
        return;
    // This process, for which the variables come too late, gets the same
    // through mallopt. Its sheets are decoded on short-lived threads, each
    // in an arena of its own: once the first decoded sheet (about 10 MB) was
    // freed glibc raised its thresholds above a sheet's size, so the next
    // sheets came from the arenas' tops and stayed there once freed
    // (malloc_trim leaves a thread arena's top alone): 37 MB once the
    // settings previews had been shown. Fixed thresholds keep every block
    // above 128 KiB in a mapping of its own, unmapped when freed.
    mallopt(M_ARENA_MAX, arena_max_value);
    mallopt(M_TRIM_THRESHOLD, trim_threshold_value);
    mallopt(M_MMAP_THRESHOLD, trim_threshold_value);
}

}
