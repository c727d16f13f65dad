#pragma once

// The installed avatars: one folder per avatar under <data dir>/avatars, the
// record that describes one to the pages, the id rules, and the listing,
// activation and removal of avatars.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::avatars {

inline constexpr std::string_view avatars_folder_name = "avatars";
inline constexpr std::string_view spritesheet_file_name = "spritesheet.webp";
inline constexpr std::string_view name_file_name = "name.txt";
inline constexpr std::string_view description_file_name = "description.txt";
// Installs and removals go through this folder of the data directory, so
// that an avatar appears and disappears whole.
inline constexpr std::string_view staging_folder_name = ".avatar-staging";

// The root address of the avatar generator web page.
inline constexpr std::string_view custom_avatar_page_url = "https://mirevan.app/";

inline constexpr std::string_view invalid_avatar_id_text = "无效的形象 id";
inline constexpr std::string_view avatar_not_installed_text = "未找到这个已安装形象";

struct AvatarInfo {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> path;
    bool built_in { false };
    std::uint64_t version { 0 };
};

Json avatar_info_to_json(AvatarInfo const& info);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_" after trimming, and
// none of the reserved ids ("default" and the four built-in avatars).
bool is_valid_avatar_id(std::string_view id);

// <data dir>/avatars; not created here.
Result<std::filesystem::path> avatar_root(AppHandle& app);

// Describes the avatar in this folder; never fails (missing texts fall back
// to the id and to empty, an unreadable time to version 0).
AvatarInfo avatar_info(std::string const& id, std::filesystem::path const& folder);

// The installed avatars in this folder, sorted by lower-cased name, then id.
// A folder that cannot be read lists as empty; links are never followed to
// a folder, and a folder without spritesheet.webp is not an avatar.
std::vector<AvatarInfo> list_avatars_in(std::filesystem::path const& root);

Result<std::vector<AvatarInfo>> list_avatars(AppHandle& app);

// Selects an avatar; an empty or blank id selects the default avatar.
// Answers the new configuration, which is written and announced.
Result<Json> set_active_avatar(AppHandle& app, std::string const& avatar_id);

// Deletes an installed avatar and answers the configuration (written and
// announced), with the default avatar selected when it was the active one.
Result<Json> remove_avatar(AppHandle& app, std::string const& avatar_id);

// Start-up: creates the avatars folder and lets pages load files below it
// through the asset scheme.
Result<void> allow_avatar_asset_directory(AppHandle& app);

// Opens the avatar generator page with the desktop's URL handler.
Result<void> open_custom_avatar_url(AppHandle& app);

// A new empty folder below <data dir>/.avatar-staging.
Result<std::filesystem::path> make_staging_folder(std::filesystem::path const& data_dir);

}
