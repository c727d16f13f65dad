#pragma once

// What the web processes started after the pet's get in their environment.
// WebKit starts a view's web process with the environment the program has
// then, so the settings change between the pet's process and the next.
//
// - Script engine tiers (JSC_useJIT): the pet's page, which runs all the
//   time, keeps its compiler; the auxiliary pages (forms and lists) run in
//   the interpreter, which with every window shown holds about 20 MB less in
//   their process: no compiled code, no compiler threads and none of the data
//   the compiled tiers keep per function.
// - Allocator (Malloc): the auxiliary pages' process allocates with the C
//   library's malloc instead of WebKit's own allocator. That process starts
//   again whenever a window is reopened after the others were released, and
//   WebKit's allocator, while a fresh process grows, hands pages back to the
//   system and faults new ones in on the page's main thread: the window's
//   first frame came about 40 ms later.
// - malloc's tunables (GLIBC_TUNABLES): that malloc keeps up to 16 MiB of
//   freed memory at the top of its heaps and serves blocks under 8 MiB from
//   them, so that the layers each frame of a window takes and frees reuse
//   pages already there instead of faulting new ones in.
//
// Values the user set (JSC_useJIT, Malloc, GLIBC_TUNABLES) are kept for
// every process.

namespace mirevan::platform {

// Before any other thread runs: makes room in the environment for the later
// change, so that it never moves the environment's array.
void reserve_auxiliary_process_environment();

// On the main thread, once the pet's web process has started: the web
// processes started from now on get the auxiliary pages' settings.
void use_auxiliary_process_environment();

}
