#pragma once

// Avatar packages: a .zip holding a pet.json (or pal.json) manifest and the
// WebP spritesheet it names. The package is checked whole in memory, reading
// at most the limit from any entry (a zip bomb stops there), and installed
// into a staging folder that is renamed into the library in one step.

#include "avatars/library.hpp"
#include "core/result.hpp"
#include "ipc/command.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace mirevan::avatars {

inline constexpr std::size_t manifest_byte_limit = 65536;
// The largest package and spritesheet accepted whatever the configuration
// says: the whole package is held in memory, as the decoded byte list and
// once more inside the request text.
inline constexpr std::uint64_t package_byte_ceiling = 256ull * 1024 * 1024;
inline constexpr std::string_view spritesheet_label = "spritesheetPath 指向的文件";

struct PetManifest {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::string spritesheet_path;
};

// Reads a manifest: a JSON object with the string keys id and
// spritesheetPath, and displayName and description as string or null. A key
// that occurs twice is an error.
Result<PetManifest> parse_pet_manifest(std::string_view json);

// A relative archive path with "/" separators, "." parts and repeated or
// trailing slashes removed; nothing for a blank path, a backslash, a leading
// "/", a ".." part, or no part left.
std::optional<std::string> normalize_zip_path(std::string_view path);

// True when the last path component has the extension zip in any case.
bool has_zip_extension(std::string_view file_name);

// "文件太大，请选择 32.0MB 以内的 .zip" for a limit of 32 MiB.
std::string package_too_large_text(std::uint64_t limit);

class ZipArchive {
public:
    // Opens the bytes as an archive; they must outlive the archive.
    static Result<ZipArchive> open(std::span<std::uint8_t const> bytes);

    zip* handle() const { return m_archive.get(); }

private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    std::unique_ptr<zip, Closer> m_archive;
};

// The index of the first entry whose normalised name equals the path, or
// nothing. An entry that cannot be opened (a password, an unknown method)
// ends the search with the reader's text.
Result<std::optional<std::uint64_t>> find_zip_entry(ZipArchive& archive, std::string_view path);

// The entry's bytes, reading at most limit + 1 of them: a folder entry gives
// "<label> 不能是文件夹", more than limit bytes "<label> 太大".
Result<std::vector<std::uint8_t>> read_zip_entry(ZipArchive& archive, std::uint64_t index, std::uint64_t limit, std::string_view label);

struct FoundManifest {
    PetManifest manifest;
    std::string name; // "pet.json" or "pal.json"
};

Result<FoundManifest> read_pet_manifest(ZipArchive& archive);

struct CheckedPackage {
    PetManifest manifest;
    std::vector<std::uint8_t> spritesheet;
};

// Every check of the archive itself: the manifest, the spritesheet path and
// entry, and the WebP signature. Nothing is written.
Result<CheckedPackage> check_avatar_package(std::span<std::uint8_t const> bytes, std::uint64_t limit);

// Installs a checked package as avatars/<id>: the files are written into a
// staging folder of the data directory (the avatars folder's parent) and the
// folder is renamed into place without replacing anything.
Result<AvatarInfo> install_avatar_package(std::filesystem::path const& avatars_folder, PetManifest const& manifest, std::span<std::uint8_t const> spritesheet);

// The upload_avatar command below the router: size, name, package checks,
// installation. `limit` is the configured max_sprite_bytes.
Result<AvatarInfo> upload_avatar_package(std::filesystem::path const& avatars_folder, std::uint64_t limit, std::string_view original_name, ipc::ByteList const& bytes);

Result<AvatarInfo> upload_avatar(AppHandle& app, std::string_view original_name, ipc::ByteList const& bytes);

}
