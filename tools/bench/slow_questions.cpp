// Prints how quickly another async command answers while ten questions wait
// for a slow command-line agent (a stand-in that sleeps 20 s): the
// questions wait on the async runtime's event loop, so the pool's threads
// stay free. Build target mirevan_bench_questions; run
// build/tools/mirevan_bench_questions.

#include "ai_chat/commands.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "ipc/router.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace mirevan;
namespace fs = std::filesystem;

int main()
{
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder_template[] = "/tmp/mirevan-bench-XXXXXX";
    fs::path const dir = ::mkdtemp(folder_template);
    auto const tool = dir / "codex";
    auto const pids = dir / "pids";
    // Has to exist before an agent runs: each one creates a file here named after its own shell's
    // process id, which is both the start count and the kill list below.
    fs::create_directories(pids);
    (void)write_file_atomically(tool, "#!/bin/sh\n: > \"" + pids.string() + "/$$\"\ncat > /dev/null\nsleep 20\necho '{\"result\":\"late\"}'\n");
    ::chmod(tool.c_str(), 0755);

    ai_chat_test::FakeApp app(dir / "data");
    ipc::CommandTable table;
    ai_chat::register_ai_chat_commands(table);
    // Does no work of its own, so its latency is only the way through the router and the runtime.
    table.add({ "other_async_command", ipc::CommandMode::Async, {}, [](ipc::CommandCall&) -> ipc::CommandResult { return Json("here"); } });
    ipc::AsyncRuntime runtime(4);
    ipc::Router router(table, app, runtime);

    std::mutex mutex;
    std::condition_variable changed;
    int answered = 0;
    auto dispatch = [&](char const* name, std::string args) {
        ipc::CommandRequest request;
        request.name = name;
        request.args_json = std::move(args);
        // The result is dropped, so a command that fails counts as answered too. The callback
        // holds references to the locals above.
        router.dispatch(std::move(request), ipc::Responder([&](ipc::CommandResult) {
            std::lock_guard lock(mutex);
            ++answered;
            changed.notify_all();
        }));
    };
    auto wait_for = [&](int count) {
        std::unique_lock lock(mutex);
        // Gives up after 30 s without reporting it; a call that never answers would show as a
        // latency of about 30,000 ms.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return answered >= count; });
    };

    dispatch("set_ai_chat_config", R"({"patch":{"provider":"codex","codex":{"externalBinary":")" + tool.string() + R"("}}})");
    wait_for(1);
    for (int i = 0; i < 10; ++i)
        dispatch("ask_ai_chat", R"({"message":"slow question"})");
    // Stays below the agents' 20 s sleep, so the timing starts while they still wait.
    auto const started_by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::distance(fs::directory_iterator(pids), fs::directory_iterator {}) < 10 && std::chrono::steady_clock::now() < started_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("agents started: %d of 10\n", static_cast<int>(std::distance(fs::directory_iterator(pids), fs::directory_iterator {})));

    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        int const before = answered;
        auto start = std::chrono::steady_clock::now();
        dispatch("other_async_command", "{}");
        wait_for(before + 1);
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("async command while 10 questions wait for a 20 s agent (20 calls):\n");
    // With 20 sorted values the median is the one at index 10, the upper of the two middle ones.
    std::printf("  min %.2f ms  median %.2f ms  max %.2f ms  (aim: under 100 ms)\n", latencies.front(), latencies[latencies.size() / 2],
        latencies.back());
    // Takes off the one configuration call and the 20 timed calls.
    std::printf("  questions answered meanwhile: %d of 10\n", answered - 1 - 20);

    // A negative id signals the whole process group, so the shell's sleep ends with it.
    for (auto const& entry : fs::directory_iterator(pids))
        ::kill(-std::stoi(entry.path().filename().string()), SIGKILL);
    // Comes before main's locals go away, since the responders use them.
    runtime.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
