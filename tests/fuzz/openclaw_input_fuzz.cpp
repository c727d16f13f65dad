// Feeds arbitrary bytes to what reads OpenClaw's input: gateway frames,
// OpenClaw's JSON5 configuration, stored key documents and base64url texts.

#include "ai_chat/device_identity.hpp"
#include "ai_chat/openclaw_config.hpp"
#include "ai_chat/openclaw_protocol.hpp"
#include "ai_chat/text.hpp"
#include "core/json5.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace mirevan;
using namespace mirevan::ai_chat;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    (void)read_openclaw_frame(input);
    (void)read_openclaw_gateway_settings(input);
    if (auto value = read_json5(input)) {
        // Whatever JSON5 gives is plain JSON once written.
        (void)dump_json(*value);
    }
    (void)OpenclawDeviceKey::from_pkcs8(input);
    // A decoded text encodes back to itself: the decoder takes one form only.
    if (auto bytes = base64url_decode_strict(input); bytes && base64url_encode(*bytes) != input) {
        std::fprintf(stderr, "base64url text with two forms: [%.*s]\n", int(size), input.data());
        std::abort();
    }
    return 0;
}
