// Prints how long the main thread is held by large page messages, with the
// real command table, from the message text to the command's answer:
// decode_bridge_message (on the pool for a message as large as these, as
// the bridge runs it) and the router's dispatch (a synchronous command with
// large arguments is decoded on the pool and runs on the main thread). The main thread's share and the
// whole time are printed apart. Build target mirevan_bench_bridge; run
// build/tools/mirevan_bench_bridge [upload elements in Mi, default 40].

#include "app/commands.hpp"
#include "core/asset_scope.hpp"
#include "core/json.hpp"
#include "ipc/bridge_message.hpp"
#include "ipc/router.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

using namespace mirevan;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// An application whose main thread is the bench's own: work posted to it
// waits until the bench runs it, and the time it takes there is counted.
class BenchApp final : public AppHandle {
public:
    std::filesystem::path const& data_dir() const override { return m_dir; }
    AssetScope& asset_scope() override { return m_scope; }
    void emit(std::string_view, Json const&) override { }
    Result<void> emit_to(std::string_view, std::string_view, Json const&) override { return {}; }
    Result<void> run_on_main(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(work));
        m_changed.notify_all();
        return {};
    }
    bool on_main_thread() const override { return true; }
    ShellWindow* window(std::string_view) override { return nullptr; }
    Result<void> open_uri(std::string const&) override { return {}; }
    void request_exit(int) override { }
    bool is_composited() const override { return true; }

    // Runs posted work until `done`; returns the time spent running it.
    double run_until(std::function<bool()> const& done)
    {
        double busy = 0;
        std::unique_lock lock(m_mutex);
        while (!done()) {
            if (m_posted.empty()) {
                m_changed.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
            auto work = std::move(m_posted.front());
            m_posted.pop_front();
            lock.unlock();
            auto start = Clock::now();
            work();
            busy += ms_since(start);
            lock.lock();
        }
        return busy;
    }

private:
    std::filesystem::path m_dir { "/nonexistent" };
    AssetScope m_scope;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
};

void measure(ipc::CommandTable const& table, BenchApp& app, ipc::Router& router, char const* what, std::string const& message)
{
    auto const start = Clock::now();
    auto decoded = ipc::decode_bridge_message(message, ipc::default_bridge_limits(table));
    // The bridge decodes a message this large on the pool.
    double const message_ms = ms_since(start);
    double main_ms = message.size() > ipc::main_thread_args_bytes ? 0 : message_ms;
    std::string answer;
    std::mutex mutex;
    bool answered = false;
    if (!decoded) {
        answer = decoded.error();
        answered = true;
    } else {
        auto& invoke = std::get<ipc::InvokeMessage>(*decoded);
        ipc::CommandRequest request;
        request.name = invoke.command;
        request.args_json = std::move(invoke.args_json);
        request.window_label = "main";
        auto dispatched = Clock::now();
        router.dispatch(std::move(request), ipc::Responder([&](ipc::CommandResult result) {
            std::lock_guard lock(mutex);
            answer = result ? dump_json(*result) : result.error();
            answered = true;
        }));
        main_ms += ms_since(dispatched);
        main_ms += app.run_until([&] {
            std::lock_guard lock(mutex);
            return answered;
        });
    }
    if (answer.size() > 100)
        answer = answer.substr(0, 100) + "...";
    std::printf("%-36s main thread %8.1f ms, message read after %8.1f ms, answered after %8.1f ms (%zu bytes): %s\n", what, main_ms, message_ms,
        ms_since(start), message.size(), answer.c_str());
}

// The message the bridge script posts for an invoke.
std::string invoke_message(char const* command, std::string const& args)
{
    return dump_json(Json { { "kind", "invoke" }, { "command", command }, { "args", args } });
}

}

int main(int argc, char** argv)
{
    long const upload_mi = argc > 1 ? std::atol(argv[1]) : 40;
    auto table = build_command_table();
    BenchApp app;
    ipc::AsyncRuntime runtime(2);
    ipc::Router router(table, app, runtime);

    measure(table, app, router, "set_language, a 100 MiB language", invoke_message("set_language", R"({"language":")" + std::string(100u << 20, 'a') + R"("})"));

    std::string list = R"({"originalName":"a.zip","bytes":[)";
    list.reserve(static_cast<std::size_t>(upload_mi) * 4 * 1024 * 1024 + 64);
    for (long i = 0; i < upload_mi * 1024 * 1024; ++i) {
        if (i)
            list += ',';
        list += std::to_string(i % 256);
    }
    list += "]}";
    auto label = "upload_avatar, " + std::to_string(upload_mi) + " Mi elements";
    measure(table, app, router, label.c_str(), invoke_message("upload_avatar", list));
    runtime.join();
}
