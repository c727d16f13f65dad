#pragma once

// config.yaml: where it lives, how it is loaded (read, migrated to the
// current schema, normalised) and written, and the shared step of every
// command that changes it (write, announce to every window, answer).

#include "config/app_config.hpp"
#include "core/app_handle.hpp"
#include "core/event_names.hpp"
#include "core/files.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::config {

inline constexpr std::string_view config_file_name = "config.yaml";
inline constexpr std::string_view config_header = "# Mirevan config\n# Edit this file while Mirevan is closed, then reopen the app.\n";
inline constexpr std::string_view parse_failure_prefix = "config.yaml 解析失败: ";
inline constexpr std::string_view config_changed_event = events::config_changed;
// The largest config.yaml that is read: the program writes a few kilobytes,
// and a larger file is refused (and kept) before it is read, so that a
// mistaken or hostile file cannot hold every command for a minute.
inline constexpr std::size_t config_file_max_bytes = 1024 * 1024;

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

// Keeps every read-change-write of config.yaml apart: a mutex for the
// threads of this process and a flock on ".config.yaml.lock" beside the
// file for other processes. A thread may nest it (only the outermost one
// takes the file lock).
class ConfigLock {
public:
    explicit ConfigLock(std::filesystem::path const& config_file);
    ~ConfigLock();
    ConfigLock(ConfigLock const&) = delete;
    ConfigLock& operator=(ConfigLock const&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    std::optional<FileLock> m_file_lock;
};

struct LoadedConfig {
    AppConfig config;
    // The file's text is not what writing the record would give (an older
    // version, a repaired value, missing or unknown keys, user comments).
    bool differs_from_file { false };
};

// Loads the record: a missing file is created with the defaults; a file that
// does not parse fails with the parse-failure prefix and is left untouched,
// as is a file larger than config_file_max_bytes, which is never read;
// a dangling link, a FIFO or a folder at the path fails and stays.
Result<LoadedConfig> read_config_file(std::filesystem::path const& path, EnvironmentLookup const& environment = process_environment);
Result<AppConfig> load_config(AppHandle& app);
Result<AppConfig> load_config_file(std::filesystem::path const& path, EnvironmentLookup const& environment = process_environment);

// What get_config answers: the loaded record, written back only when the
// file differs from it. A failed write of that repair is a warning on
// standard error, not a failure.
Result<AppConfig> load_and_repair_config(AppHandle& app);

// Writes the header lines and the YAML form as the whole new content of the
// file, atomically, creating missing parent folders; a symbolic link is
// followed to the file it names.
Result<void> write_config(std::filesystem::path const& path, AppConfig const& config);

// Every command that changes the record: under the configuration lock, load
// it, change it, write it; then send "pal-config-changed" with the whole
// record to every window and answer it. A failure of any step is answered
// unchanged and nothing after it happens.
Result<Json> update_config(AppHandle& app, std::function<void(AppConfig&)> const& change);

}
