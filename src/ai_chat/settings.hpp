#pragma once

// The settings commands: reading a patch, applying it, and the view that
// joins the settings with the runtimes' states and never holds a token.

#include "ai_chat/config.hpp"
#include "ai_chat/registry.hpp"
#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/shape.hpp"

#include <array>
#include <optional>
#include <string>

namespace mirevan::ai_chat {

// The longest texts a patch may set: an executable path or an endpoint
// (the system's path limit), and a token.
inline constexpr std::size_t max_path_bytes = 4096;
inline constexpr std::size_t max_token_bytes = 16384;

// A missing or null key changes nothing.
struct ProviderConfigPatch {
    std::optional<RuntimeMode> runtime_mode;
    // Given texts are trimmed; a blank one clears the setting.
    std::optional<std::string> external_binary;
    std::optional<std::string> endpoint;
    std::optional<std::string> token;
    std::optional<bool> disable_tool_skill_calls;
};

struct AiChatConfigPatch {
    std::optional<AiProvider> provider;
    std::array<std::optional<ProviderConfigPatch>, 7> providers {};
};

// Reads the `patch` argument: an object (or an array of exactly eight
// values) whose provider patches are objects (or arrays of exactly five).
Result<AiChatConfigPatch> read_ai_chat_config_patch(Json const& value);

// Reads a provider id argument.
Result<AiProvider> read_provider_argument(Json const& value);

// For the pages' types and the tests: a provider id as
// read_provider_argument takes it, the patch as the pages send it (the
// object form), and the view ai_chat_config_view writes.
ipc::ShapeRef provider_id_shape();
ipc::ShapeRef ai_chat_config_patch_shape();
ipc::ShapeRef ai_chat_config_view_shape();

void apply_provider_patch(ProviderConfig& config, ProviderConfigPatch const& patch);

Json provider_config_view(ProviderConfig const& config, std::optional<RuntimeStatus> status, std::optional<std::string> const& message);
Json ai_chat_config_view(AiChatConfig const& config, AiRuntimeRegistry::State const& registry);

Result<Json> get_ai_chat_config(AppHandle& app);
Result<Json> set_ai_chat_config(AppHandle& app, AiChatConfigPatch const& patch);

}
