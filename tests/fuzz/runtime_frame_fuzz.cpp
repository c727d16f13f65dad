// Feeds arbitrary bytes to what reads a Vantorix or Hermes frame: the
// bounded JSON reader and the members the two clients look at.

#include "ai_chat/runtime_protocol.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace mirevan;
using namespace mirevan::ai_chat;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto frame = read_runtime_frame(input);
    if (!frame)
        return 0;
    (void)vantorix_assistant_text(*frame);
    (void)hermes_error_message(*frame);
    // What was read is plain JSON once written, and reads back the same.
    auto written = dump_json(*frame);
    auto again = read_runtime_frame(written);
    if (!again || dump_json(*again) != written) {
        std::fprintf(stderr, "frame that does not read back: [%.*s]\n", int(size), input.data());
        std::abort();
    }
    return 0;
}
