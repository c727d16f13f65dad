#pragma once

// The AI chat settings and their file "ai-chat-config.json" in the
// application data directory. The settings have no copy in memory: every
// operation loads them afresh.

#include "ai_chat/provider.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

inline constexpr std::string_view config_file_name = "ai-chat-config.json";
// A rejected settings file is copied here before new settings replace it;
// when the name is taken, to the first free one of ".bak.1", ".bak.2", ...
inline constexpr std::string_view rejected_config_file_name = "ai-chat-config.json.bak";

// The keys of a provider's settings, in their fixed order (the file's, the
// patch's and the positional forms').
inline constexpr std::array<std::string_view, 5> provider_setting_keys { "runtimeMode", "externalBinary", "endpoint", "token", "disableToolSkillCalls" };

struct ProviderConfig {
    RuntimeMode runtime_mode { RuntimeMode::ExternalBinary };
    std::optional<std::string> external_binary;
    std::optional<std::string> endpoint;
    // Never leaves the native side; the pages only learn whether one is set.
    std::optional<std::string> token;
    bool disable_tool_skill_calls { true };

    bool operator==(ProviderConfig const&) const = default;
};

struct AiChatConfig {
    AiProvider provider { AiProvider::Vantorix };
    std::array<ProviderConfig, 7> providers {};

    // The defaults: Vantorix selected, each runtime at its default endpoint.
    static AiChatConfig defaults();

    ProviderConfig& at(AiProvider which) { return providers[provider_index(which)]; }
    ProviderConfig const& at(AiProvider which) const { return providers[provider_index(which)]; }

    bool operator==(AiChatConfig const&) const = default;
};

// Readers of single values shared by the file and the settings patch.
// "invalid type: string \"x\", expected ...".
Error wrong_type(Json const& value, std::string_view expected);
// One of the three mode words, exactly.
Result<RuntimeMode> read_runtime_mode(Json const& value);
// One of the seven provider ids, exactly.
Result<AiProvider> read_provider_id(Json const& value);
// A text, or null for none.
Json optional_text_json(std::optional<std::string> const& text);

// Reads the text of the settings file. Keys are matched exactly; unknown
// keys are skipped (even when repeated); a missing key takes its default;
// a repeated known key, a null or wrongly typed value, an unknown provider
// id or mode word, or anything but one JSON value rejects the whole text.
// Each object may also be given as an array of its values in field order.
Result<AiChatConfig> read_ai_chat_config(std::string_view text);

// The file text: indented by two spaces, every key present in its fixed
// order, null for absent texts, no newline at the end.
std::string write_ai_chat_config(AiChatConfig const& config);

// The settings as every load hands them out: each mode "external_binary",
// the runtimes at their default endpoints, no endpoint or token for the
// command-line tools.
AiChatConfig normalise_config(AiChatConfig config);

std::filesystem::path config_path(AppHandle& app);

struct LoadedConfig {
    AiChatConfig config;
    // The file exists but was rejected; the defaults stand in for it.
    bool rejected { false };
};

// Loads the settings from the folder (see load_config).
Result<LoadedConfig> load_config_from(std::filesystem::path const& data_dir);
Result<void> save_config_to(std::filesystem::path const& data_dir, AiChatConfig const& config);

// No file: the defaults are written and returned as they are. An unreadable
// file (or one that is not UTF-8): the system's read error, no prefix. A
// rejected file: the defaults, without touching the file. Otherwise the
// normalised settings. A file or folder that others may read is tightened
// to 0600 / 0700 on the way.
Result<AiChatConfig> load_config(AppHandle& app);
// Writes the whole record atomically, readable by the owner only, in a
// folder only the owner can enter.
Result<void> save_config(AppHandle& app, AiChatConfig const& config);

// Copies a rejected settings file aside before it is replaced, so that the
// user's paths and tokens are not lost without a trace. Earlier copies are
// never replaced.
Result<void> keep_rejected_config_aside(std::filesystem::path const& data_dir);

// The provider's default endpoint; OpenClaw's port comes from OpenClaw's
// own configuration file; empty for the command-line tools.
std::string default_ws_url(AiProvider provider);
// The configured endpoint when it is not blank (as stored), else the default.
std::string configured_endpoint(AiProvider provider, ProviderConfig const& config);

// A non-empty environment variable, or none.
std::optional<std::string> environment_value(char const* name);

}
