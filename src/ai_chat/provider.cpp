/*
 * Maps providers and runtime modes to their fixed words and back through two constant tables
 * indexed by enum value. Parsing runs the same tables in reverse, so a word that is written out
 * reads back as the same value.
 */
#include "ai_chat/provider.hpp"

namespace mirevan::ai_chat {

namespace {

struct ProviderRow {
    std::string_view id;
    std::string_view display_name;
    std::string_view command_name;
};

// Row order must match AiProvider, since the enum value is the index: ClaudeCode is 4 and picks
// the fifth row. The last two rows share the command "codex", so a command name does not identify
// one provider.
constexpr std::array<ProviderRow, 7> provider_rows { {
    { "vantorix", "Vantorix", "vantorix" },
    { "openclaw", "OpenClaw", "openclaw" },
    { "hermes", "Hermes", "hermes" },
    { "opencode", "OpenCode", "opencode" },
    { "claude_code", "Claude Code", "claude" },
    { "codex", "Codex", "codex" },
    { "codex_desktop", "Codex Desktop", "codex" },
} };

constexpr std::array<std::string_view, 3> mode_words { "bundled", "external_binary", "external_endpoint" };

}

std::string_view provider_id(AiProvider provider) { return provider_rows[provider_index(provider)].id; }

// Matches exactly, including case; "Codex" or an empty id gives nullopt.
std::optional<AiProvider> parse_provider_id(std::string_view id)
{
    for (auto provider : all_providers) {
        if (provider_id(provider) == id)
            return provider;
    }
    return std::nullopt;
}

std::string_view provider_display_name(AiProvider provider) { return provider_rows[provider_index(provider)].display_name; }

std::string_view provider_command_name(AiProvider provider) { return provider_rows[provider_index(provider)].command_name; }

bool is_cli_provider(AiProvider provider)
{
    return provider == AiProvider::Opencode || provider == AiProvider::ClaudeCode || provider == AiProvider::Codex
        || provider == AiProvider::CodexDesktop;
}

// Defined as the complement, so a new enumerator counts as a runtime until is_cli_provider lists
// it.
bool is_runtime_provider(AiProvider provider) { return !is_cli_provider(provider); }

std::string_view runtime_mode_word(RuntimeMode mode) { return mode_words[static_cast<std::size_t>(mode)]; }

std::optional<RuntimeMode> parse_runtime_mode(std::string_view word)
{
    for (std::size_t i = 0; i < mode_words.size(); ++i) {
        if (mode_words[i] == word)
            return static_cast<RuntimeMode>(i);
    }
    return std::nullopt;
}

// Written by hand, so it must change together with provider_rows.
std::string_view provider_id_list_text()
{
    return "`vantorix`, `openclaw`, `hermes`, `opencode`, `claude_code`, `codex`, `codex_desktop`";
}

std::string_view runtime_mode_list_text() { return "`bundled`, `external_binary`, `external_endpoint`"; }

}
