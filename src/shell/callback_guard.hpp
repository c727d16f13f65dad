#pragma once

// Every function that GLib, GTK or WebKit calls back goes through guarded():
// an exception must never unwind into C code (that ends the process), so it
// becomes a warning and the callback's neutral answer.

#include <cstdio>
#include <exception>
#include <utility>

namespace mirevan::shell {

template<typename R, typename Body>
R guarded(char const* where, R fallback, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "warning: %s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "warning: %s failed\n", where);
    }
    return fallback;
}

template<typename Body>
void guarded(char const* where, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "warning: %s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "warning: %s failed\n", where);
    }
}

}
