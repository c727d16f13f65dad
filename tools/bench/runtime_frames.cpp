// Prints what hostile runtime peers cost a Vantorix question: wall time,
// the CPU time of the thread that runs the question (the peer runs on a
// thread of its own and is not counted) and how far the process's peak
// memory grew. Peers: one 16 MiB frame of "[", a 2 MB object of 150,000
// keys before the answer, a flood of empty binary frames, and pings every
// 100 ms with a 5-second read limit. Build target mirevan_bench_frames; run
// build/tools/mirevan_bench_frames.

#include "ai_chat/runtime_protocol.hpp"
#include "support/ws_peer.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::test::ScriptedWsServer;
using mirevan::test::WsPeer;
using namespace std::chrono_literals;

namespace {

double thread_cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_kib()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void measure(char const* what, std::function<void(WsPeer&)> script)
{
    ScriptedWsServer server([script](WsPeer& peer) {
        peer.read();
        script(peer);
        peer.wait_for_client_end();
    });
    RuntimeQuestionLimits limits;
    limits.read_timeout = 5s;
    auto const peak_before = peak_kib();
    auto const cpu_before = thread_cpu_seconds();
    auto const started = std::chrono::steady_clock::now();
    auto answer = run_blocking(ask_vantorix({ server.url("/tavi/ws"), std::nullopt }, "q", std::nullopt, nullptr, limits));
    auto const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto const cpu = thread_cpu_seconds() - cpu_before;
    std::string outcome = answer ? "answer: " + *answer : answer.error();
    if (outcome.size() > 90)
        outcome = outcome.substr(0, 90) + "...";
    std::printf("%-34s %7.2f s wall %7.2f s CPU %+8ld KiB peak  %s\n", what, wall, cpu, peak_kib() - peak_before, outcome.c_str());
}

}

int main()
{
    std::string const answer = R"({"type":"message.create","payload":{"content":"fine"}})";
    measure("one 16 MiB frame of [", [](WsPeer& peer) { peer.send(std::string(16u * 1024 * 1024 - 64, '[')); });
    measure("150,000 keys (2 MB), then answer", [&](WsPeer& peer) {
        std::string keys = R"({"type":"message.update","payload":{)";
        for (int i = 0; i < 150000; ++i)
            keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
        keys += "}}";
        peer.send(keys);
        peer.send(answer);
    });
    measure("empty binary frames, flooded", [](WsPeer& peer) {
        boost::beast::error_code ec;
        peer.ws->binary(true);
        while (!ec)
            peer.ws->write(boost::asio::buffer("", 0), ec);
    });
    measure("pings every 100 ms, 5 s read limit", [](WsPeer& peer) {
        boost::beast::error_code ec;
        for (int i = 0; i < 200 && !ec; ++i) {
            peer.ws->ping({}, ec);
            std::this_thread::sleep_for(100ms);
        }
    });
    return 0;
}
