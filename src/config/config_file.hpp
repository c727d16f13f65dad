#pragma once

// config.yaml: where it lives, how it is loaded (read, migrated to the
// current schema, normalised) and written, and the shared step of every
// command that changes it (write, announce to every window, answer).

#include "config/app_config.hpp"
#include "core/app_handle.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace mirevan::config {

inline constexpr std::string_view config_file_name = "config.yaml";
inline constexpr std::string_view config_header = "# Mirevan config\n# Edit this file while Mirevan is closed, then reopen the app.\n";
inline constexpr std::string_view parse_failure_prefix = "config.yaml 解析失败: ";
inline constexpr std::string_view config_changed_event = "pal-config-changed";

std::string normalize_language(std::string_view value);
std::string normalize_appearance(std::string_view value);
std::string normalize_avatar_base_facing(std::string_view value);
std::string normalize_play_collectible_skin(std::string_view value);

// Brings a record read at an older schema version up to the current one.
// Records at the current version or above pass unchanged.
void migrate_config(AppConfig& config);

// The load rules that every load applies, whatever the version: the avatar
// id, the four normalised texts, the bubble settings and the size bounds.
void normalize_config(AppConfig& config);

// The application data directory joined with config.yaml (not created).
Result<std::filesystem::path> config_path(AppHandle& app);

// Loads the record: a missing file is created with the defaults; a file that
// does not parse fails with the parse-failure prefix and is left untouched.
Result<AppConfig> load_config(AppHandle& app);
Result<AppConfig> load_config_file(std::filesystem::path const& path, EnvironmentLookup const& environment = process_environment);

// Writes the header lines and the YAML form as the whole new content of the
// file, atomically, creating missing parent folders.
Result<void> write_config(std::filesystem::path const& path, AppConfig const& config);

// The common tail of every command that changes the record: write it, send
// "pal-config-changed" with the whole record to every window, answer it.
Result<Json> store_and_announce(AppHandle& app, AppConfig const& config);

}
