#pragma once

// Finding a provider's executable from its Binary Path setting, the probe
// of the settings page, and the setup-problem messages that tell the user
// how to fix a missing or broken executable.

#include "ai_chat/config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/shape.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::ai_chat {

// One fixed paragraph per provider; the last line of every setup message.
std::string provider_setup_hint(AiProvider provider);

// The setup-problem message: the fixed heading lines, then the details,
// joined with line feeds and without one at the end.
std::string agent_setup_error(AiProvider provider, std::string_view problem, std::vector<std::string> const& details);

// A bare name is looked up on PATH (absolute entries only; the file must be
// a regular file we may execute); a path with folders must be an existing
// regular file.
std::optional<std::filesystem::path> which_executable(std::string_view name);

// Whether a Binary Path value is a bare command name to look up on PATH.
bool is_path_lookup_request(std::string_view value);

// Turns a Binary Path value (a file, a folder, an application bundle or a
// bare name) into a path; never fails, the path may not exist.
std::filesystem::path resolve_program_path(AiProvider provider, std::string_view raw);

// Whether a resolved path names an existing regular file (a bare name that
// PATH did not resolve never does).
bool is_usable_program(std::filesystem::path const& path);

// The executable of a provider, or a setup-problem message.
Result<std::filesystem::path> configured_external_binary_path(AiProvider provider, ProviderConfig const& config);

std::vector<std::filesystem::path> codex_desktop_cli_candidates();
std::optional<std::filesystem::path> discover_codex_desktop_cli_path();

// The answer of `probe_ai_chat_provider`: {found, source, resolvedPath, checked}.
Json probe_ai_chat_provider(AiProvider provider, std::optional<std::string> const& custom_path);
// What probe_ai_chat_provider answers, for the pages' types.
ipc::ShapeRef provider_probe_shape();

std::string runtime_binary_not_file_error(AiProvider provider, std::optional<std::string> const& raw, std::filesystem::path const& resolved);
std::string runtime_launch_failed_error(AiProvider provider, std::filesystem::path const& program, std::string_view system_error);

// Whether the path names a regular file / a folder (links followed);
// errors count as no.
bool is_existing_file(std::filesystem::path const& path);
bool is_existing_folder(std::filesystem::path const& path);

// A path as text, with bytes that are not UTF-8 replaced.
std::string path_text(std::filesystem::path const& path);

}
