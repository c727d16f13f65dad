#pragma once

// What this program reads of OpenClaw's own configuration file
// (openclaw.json, JSON5 written by OpenClaw and edited by hand): the
// gateway's port and access token.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

struct OpenclawGatewaySettings {
    // /gateway/port: a whole number from 1 to 65535.
    std::optional<std::uint16_t> port;
    // /gateway/auth/token: a text that is not blank, as written.
    std::optional<std::string> token;
};

// Reads the two values from the file's text; a value that is missing or
// unusable, or a text that is no JSON5 at all, leaves it absent.
OpenclawGatewaySettings read_openclaw_gateway_settings(std::string_view text);

// The file OpenClaw uses: $OPENCLAW_CONFIG, else $OPENCLAW_CONFIG_PATH, else
// openclaw.json in $OPENCLAW_STATE_DIR, else ~/.openclaw/openclaw.json
// (a leading "~/" in a variable stands for the home folder); none without
// any of them.
std::optional<std::filesystem::path> openclaw_config_path();

// The values from that file, read anew on every call; nothing when the file
// is missing or cannot be read.
OpenclawGatewaySettings load_openclaw_gateway_settings();

}
