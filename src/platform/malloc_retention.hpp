#pragma once

// How much freed memory glibc's malloc keeps mapped, in this process and in
// the WebKit processes it starts. Called once at start, before any other
// thread runs; values the user set (MALLOC_* variables or glibc tunables)
// are kept.

namespace mirevan::platform {

void limit_malloc_retention();

}
