#pragma once

// The seven AI providers and the ways a runtime provider is obtained.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace mirevan::ai_chat {

// In the fixed order of the settings file, the patch and the view.
enum class AiProvider {
    Vantorix,
    Openclaw,
    Hermes,
    Opencode,
    ClaudeCode,
    Codex,
    CodexDesktop,
};

inline constexpr std::array<AiProvider, 7> all_providers {
    AiProvider::Vantorix,
    AiProvider::Openclaw,
    AiProvider::Hermes,
    AiProvider::Opencode,
    AiProvider::ClaudeCode,
    AiProvider::Codex,
    AiProvider::CodexDesktop,
};

inline constexpr std::size_t provider_index(AiProvider provider) { return static_cast<std::size_t>(provider); }

// The id written in files and IPC payloads ("claude_code").
std::string_view provider_id(AiProvider provider);
std::optional<AiProvider> parse_provider_id(std::string_view id);
// The name shown to the user ("Claude Code").
std::string_view provider_display_name(AiProvider provider);
// The command looked up on PATH and inside folders ("claude").
std::string_view provider_command_name(AiProvider provider);

// The four tools run once per question.
bool is_cli_provider(AiProvider provider);
// The three agent runtimes reached over WebSocket.
bool is_runtime_provider(AiProvider provider);

enum class RuntimeMode {
    Bundled,
    ExternalBinary,
    ExternalEndpoint,
};

std::string_view runtime_mode_word(RuntimeMode mode);
std::optional<RuntimeMode> parse_runtime_mode(std::string_view word);

// "unknown variant `x`, expected one of `a`, `b`, ..." for the reader errors.
std::string_view provider_id_list_text();
std::string_view runtime_mode_list_text();

}
