#include "avatars/library.hpp"

#include "config/config_file.hpp"
#include "core/text.hpp"
#include "core/asset_scope.hpp"
#include "core/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace mirevan::avatars {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view reserved_ids[] = { "default", "dobu", "tiru", "zekko", "ruruka" };

// The text of a small file, or nothing when it is missing, not a regular
// file (a FIFO would block), unreadable or not UTF-8.
std::optional<std::string> read_text_file(fs::path const& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    auto contents = read_file(path);
    if (!contents || !text::is_valid_utf8(*contents))
        return std::nullopt;
    return std::move(contents).value();
}

std::uint64_t modification_millis(fs::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

// A real folder (not a link to one) holding a regular spritesheet.webp
// (which may itself be a link).
bool is_installed_avatar_folder(fs::path const& folder)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return false;
    return fs::is_regular_file(folder / std::string(spritesheet_file_name), ec);
}

}

Json avatar_info_to_json(AvatarInfo const& info)
{
    Json json = Json::object();
    json["id"] = info.id;
    json["name"] = info.name;
    json["description"] = info.description;
    json["path"] = info.path ? Json(*info.path) : Json(nullptr);
    json["built_in"] = info.built_in;
    json["version"] = info.version;
    return json;
}

bool is_valid_avatar_id(std::string_view id)
{
    id = text::trim(id);
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return std::find(std::begin(reserved_ids), std::end(reserved_ids), id) == std::end(reserved_ids);
}

Result<fs::path> avatar_root(AppHandle& app)
{
    auto const& directory = app.data_dir();
    if (directory.empty())
        return make_error("unable to find the application data directory");
    return directory / std::string(avatars_folder_name);
}

AvatarInfo avatar_info(std::string const& id, fs::path const& folder)
{
    AvatarInfo info;
    info.id = id;
    info.name = id;
    if (auto name = read_text_file(folder / std::string(name_file_name))) {
        auto trimmed = text::trim(*name);
        if (!trimmed.empty())
            info.name = std::string(trimmed);
    }
    if (auto description = read_text_file(folder / std::string(description_file_name)))
        info.description = std::string(text::trim(*description));
    auto spritesheet = folder / std::string(spritesheet_file_name);
    info.path = text::replace_invalid_utf8(spritesheet.native());
    info.version = modification_millis(spritesheet);
    return info;
}

std::vector<AvatarInfo> list_avatars_in(fs::path const& root)
{
    std::vector<AvatarInfo> avatars;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec)
        return avatars;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const& entry = *it;
        // symlink_status: a link to a folder is not an installed avatar.
        std::error_code entry_ec;
        auto status = entry.symlink_status(entry_ec);
        if (entry_ec || !fs::is_directory(status))
            continue;
        if (!is_installed_avatar_folder(entry.path()))
            continue;
        avatars.push_back(avatar_info(text::replace_invalid_utf8(entry.path().filename().native()), entry.path()));
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(avatars.size());
    for (std::size_t i = 0; i < avatars.size(); ++i)
        keys.emplace_back(text::to_lower(avatars[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](auto const& a, auto const& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return avatars[a.second].id < avatars[b.second].id;
    });
    std::vector<AvatarInfo> sorted;
    sorted.reserve(avatars.size());
    for (auto const& key : keys)
        sorted.push_back(std::move(avatars[key.second]));
    return sorted;
}

Result<std::vector<AvatarInfo>> list_avatars(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto root, avatar_root(app));
    return list_avatars_in(root);
}

Result<Json> set_active_avatar(AppHandle& app, std::string const& avatar_id)
{
    return config::update_config(app, [&](config::AppConfig& config) {
        config.avatar.active_id = text::trim(avatar_id).empty() ? std::string(config::default_avatar_id) : avatar_id;
    });
}

Result<fs::path> make_staging_folder(fs::path const& data_dir)
{
    auto staging = data_dir / std::string(staging_folder_name);
    MIREVAN_TRY(ensure_directory(staging));
    auto pattern = (staging / "XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return make_error("failed to create a folder in " + staging.string() + ": " + std::strerror(errno));
    return fs::path(pattern);
}

Result<Json> remove_avatar(AppHandle& app, std::string const& avatar_id)
{
    auto id = std::string(text::trim(avatar_id));
    if (!is_valid_avatar_id(id))
        return make_error(std::string(invalid_avatar_id_text));
    MIREVAN_TRY_ASSIGN(auto root, avatar_root(app));
    auto folder = root / id;
    if (!is_installed_avatar_folder(folder))
        return make_error(std::string(avatar_not_installed_text));
    // Load first: a configuration that cannot be read stops the removal
    // before anything is deleted.
    MIREVAN_TRY(config::load_config(app));

    // Move the folder out of the library in one step, then delete it, so
    // that a failed deletion never leaves half an avatar holding the id.
    auto staging = make_staging_folder(app.data_dir());
    std::error_code ec;
    bool moved = false;
    if (staging) {
        auto target = *staging / id;
        fs::rename(folder, target, ec);
        if (!ec) {
            moved = true;
            std::error_code cleanup_ec;
            fs::remove_all(*staging, cleanup_ec);
            if (cleanup_ec)
                std::fprintf(stderr, "warning: failed to delete the removed avatar files in %s: %s\n", staging->c_str(), cleanup_ec.message().c_str());
        } else {
            fs::remove(*staging, ec);
        }
    }
    if (!moved) {
        // The data folder and the avatars folder may lie on different file
        // systems; delete in place then.
        ec.clear();
        fs::remove_all(folder, ec);
        if (ec)
            return make_error(ec.message());
    }

    return config::update_config(app, [&](config::AppConfig& config) {
        if (config.avatar.active_id == id)
            config.avatar.active_id = std::string(config::default_avatar_id);
    });
}

Result<void> allow_avatar_asset_directory(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto root, avatar_root(app));
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return make_error(ec.message());
    return app.asset_scope().allow_directory(root);
}

Result<void> open_custom_avatar_url(AppHandle& app)
{
    auto opened = app.open_uri(std::string(custom_avatar_page_url));
    if (!opened)
        return make_error("failed to open custom avatar page: " + opened.error());
    return {};
}

}
