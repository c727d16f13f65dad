#pragma once

// The stored OpenClaw device identity, "openclaw-device.json" in the AI chat
// state folder.

#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

inline constexpr std::string_view openclaw_device_file_name = "openclaw-device.json";

struct StoredOpenclawDeviceIdentity {
    std::uint8_t version { 1 };
    // Lower-case hex SHA-256 of the raw public key.
    std::string device_id;
    // Raw Ed25519 public key, base64url without padding.
    std::string public_key;
    // PKCS#8 key pair document, base64url without padding.
    std::string private_key_pkcs8;
};

// Reads the file text: all four keys required, a repeated key or a value of
// the wrong kind rejects it; "version" must be a whole number 0..255 written
// without fraction or exponent. Unknown keys are skipped.
Result<StoredOpenclawDeviceIdentity> read_openclaw_device_identity(std::string_view text);

}
