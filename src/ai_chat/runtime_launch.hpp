#pragma once

// Starting an agent runtime's process: Vantorix and OpenClaw run their own
// gateway command; Hermes is served by a small gateway script of ours, run
// by the Python next to the `hermes` program, on the loopback interface.

#include "ai_chat/config.hpp"
#include "ai_chat/process.hpp"
#include "ai_chat/registry.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::ai_chat {

inline constexpr std::uint16_t openclaw_default_port = 18789;
inline constexpr std::uint16_t hermes_default_port = 43112;

// "gateway" for Vantorix; "gateway", "run", "--port", <port> for OpenClaw;
// nothing for the others.
std::vector<std::string> provider_launch_args(AiProvider provider, std::string_view endpoint);

// The gateway script run by Hermes's Python: it serves Hermes's handler at
// "/api/ws" on 127.0.0.1 and refuses upgrades that carry an Origin header
// or name another host, so that no web page can reach the agent through it,
// and, when started with a token in MIREVAN_HERMES_TOKEN, upgrades whose
// address does not carry that token.
std::string_view hermes_gateway_script();
// "-c", the script, the port.
std::vector<std::string> hermes_websocket_sidecar_args(std::uint16_t port);

// "python3", else "python", in the folder of the hermes program.
Result<std::filesystem::path> hermes_gateway_python_path(std::filesystem::path const& hermes);
// The program itself or its nearest ancestor holding tui_gateway/entry.py.
Result<std::filesystem::path> hermes_gateway_source_root(std::filesystem::path const& hermes);
bool hermes_home_has_config(std::filesystem::path const& folder);
std::optional<std::filesystem::path> resolve_hermes_home(std::filesystem::path const& source_root, std::optional<std::filesystem::path> const& home);
// The source root, then the entries of the inherited PYTHONPATH.
std::string prepend_python_path(std::filesystem::path const& source_root, std::optional<std::string> const& inherited);
std::string hermes_runtime_setup_error(std::filesystem::path const& hermes, std::string_view detail);

// How the runtime's process is started: program, arguments, folder and the
// added environment; standard streams go to the null device. A Hermes
// preparation failure gives the bare detail text. The Hermes token goes to
// the gateway script in its environment.
Result<SpawnRequest> hermes_spawn_request(std::filesystem::path const& hermes, std::string const& endpoint,
    std::optional<std::string> const& token = std::nullopt);
SpawnRequest gateway_spawn_request(std::filesystem::path const& program, AiProvider provider, std::string const& endpoint);

// Starts the runtime and returns as soon as it is spawned, with the
// endpoint and token to reach it.
Result<LaunchedRuntime> launch_runtime_binary(std::filesystem::path const& program, AiProvider provider, ProviderConfig const& config);

}
