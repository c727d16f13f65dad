// Prints how long the command router takes to decode large arguments with
// the real command table: an object of many keys, many marker points, and
// an avatar upload at the default size limit. Build target
// mirevan_bench_args; run build/tools/mirevan_bench_args.

#include "app/commands.hpp"
#include "ipc/args.hpp"

#include <chrono>
#include <cstdio>
#include <string>

using namespace mirevan;

namespace {

void measure(ipc::CommandTable const& table, char const* what, char const* command, std::string args)
{
    auto const* spec = table.find(command);
    if (!spec) {
        std::printf("%s: no command %s\n", what, command);
        return;
    }
    ipc::CommandRequest request;
    request.name = command;
    request.args_json = std::move(args);
    auto start = std::chrono::steady_clock::now();
    auto decoded = ipc::decode_args(*spec, request);
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %9.1f ms  (%zu bytes of JSON%s)\n", what, elapsed, request.args_json.size(),
        decoded ? "" : ", refused by the command's reader");
}

}

int main()
{
    auto table = build_command_table();

    std::string keys = R"({"patch":{)";
    for (int i = 0; i < 100000; ++i)
        keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    keys += "}}";
    measure(table, "object of 100,000 keys (set_ai_chat_config)", "set_ai_chat_config", keys);

    std::string points = R"({"points":[)";
    for (int i = 0; i < 150000; ++i)
        points += std::string(i ? "," : "") + R"({"n":1,"x":)" + std::to_string(i) + R"(,"y":2,"label":"a"})";
    points += "]}";
    measure(table, "150,000 marker points (show_screen_osd)", "show_screen_osd", points);

    std::string bytes = R"({"originalName":"a.zip","bytes":[)";
    for (int i = 0; i < 32 * 1024 * 1024; ++i)
        bytes += std::string(i ? "," : "") + std::to_string(i % 256);
    bytes += "]}";
    measure(table, "32 MiB avatar upload (upload_avatar)", "upload_avatar", bytes);
}
