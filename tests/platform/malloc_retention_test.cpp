// What glibc's malloc keeps of freed memory once the program has set its
// limits. Each case runs in a child process of its own, so that what it sets
// stays there.

#include <gtest/gtest.h>

#include "support/in_child.hpp"

#include "platform/malloc_retention.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using mirevan::test::in_child;

// The anonymous memory this process has resident, in kB.
long resident_anonymous_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0)
            return std::strtol(line.c_str() + 8, nullptr, 10);
    }
    return -1;
}

// What a sheet decode does: a short-lived thread fills a block of a decoded
// sheet's size and frees it.
void decode_on_a_thread(std::size_t bytes)
{
    std::thread([bytes] {
        auto* block = static_cast<char*>(std::malloc(bytes));
        std::memset(block, 1, bytes);
        // Keeps the compiler from leaving the block out.
        asm volatile("" : : "r"(block) : "memory");
        std::free(block);
    }).join();
}

void clear_user_settings()
{
    for (char const* name : { "MALLOC_ARENA_MAX", "MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_", "GLIBC_TUNABLES" })
        unsetenv(name);
}

TEST(MallocRetention, sheets_decoded_on_threads_leave_nothing_resident_once_freed)
{
    EXPECT_EQ(0, in_child([] {
        clear_user_settings();
        mirevan::platform::limit_malloc_retention();
        long const before = resident_anonymous_kb();
        // glibc's own thresholds would rise past a sheet after the first one
        // was freed and keep the later ones in the thread's arena.
        for (int sheet = 0; sheet < 4; ++sheet)
            decode_on_a_thread(10 * 1024 * 1024);
        long const kept = resident_anonymous_kb() - before;
        std::fprintf(stderr, "%ld kB stayed resident\n", kept);
        return before > 0 && kept < 4 * 1024 ? 0 : 1;
    }));
}

TEST(MallocRetention, web_processes_inherit_the_limits_unless_the_user_set_them)
{
    EXPECT_EQ(0, in_child([] {
        clear_user_settings();
        mirevan::platform::limit_malloc_retention();
        bool const ours = std::string(std::getenv("MALLOC_ARENA_MAX")) == "2"
            && std::string(std::getenv("MALLOC_TRIM_THRESHOLD_")) == "131072";
        clear_user_settings();
        setenv("MALLOC_ARENA_MAX", "8", 1);
        mirevan::platform::limit_malloc_retention();
        bool const theirs = std::string(std::getenv("MALLOC_ARENA_MAX")) == "8";
        return ours && theirs ? 0 : 1;
    }));
}

}
