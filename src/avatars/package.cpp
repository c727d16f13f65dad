/*
 * Turns the bytes of an uploaded .zip into an installed avatar folder. upload_avatar settles the
 * size limit and the library folder, and upload_avatar_package refuses on size and file name
 * before the archive is opened. check_avatar_package then copies the manifest and the spritesheet
 * out of the archive into memory, and install_avatar_package writes them to disk once those checks
 * have passed. An archive path is used for lookups and messages, while the files on disk get fixed
 * names inside a folder named after the validated id. Failures travel up as a Result holding the
 * text to show.
 */
#include "avatars/package.hpp"

#include "config/config_file.hpp"
#include "core/text.hpp"
#include "core/files.hpp"
#include "core/strict_json.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace mirevan::avatars {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view choose_package_text = "请选择一个 .zip 形象包";
constexpr std::string_view zip_required_text = "Upload 现在需要 .zip 文件";
constexpr std::string_view manifest_missing_text = "ZIP 中必须包含有效的 pet.json；也兼容 pal.json";
constexpr std::string_view not_webp_text = "spritesheetPath 必须指向 WebP spritesheet 文件";
constexpr std::string_view invalid_manifest_id_text = "pet.json 的 id 必须是唯一的安全字符串，只能包含字母、数字、-、_";

std::string avatar_exists_text(std::string_view id) { return "已经存在 id 为 " + std::string(id) + " 的形象，请换一个唯一 id"; }

// A key set to null counts as present with the wrong type, so it gives the "invalid type" text and
// not the "missing field" one.
Result<std::string> required_string(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("missing field `") + key + "`");
    if (!it->is_string())
        return make_error("invalid type: " + describe_json_value(*it) + ", expected a string");
    return it->get<std::string>();
}

// An absent key and a null both give an empty optional, but another type is still an error:
// "displayName": 5 refuses the manifest and does not fall back to the id.
Result<std::optional<std::string>> optional_string(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return make_error("invalid type: " + describe_json_value(*it) + ", expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

// Returns a copy because the text belongs to the error object and is gone after zip_error_fini;
// callers must take it before that call.
std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// Covers failures recorded on the archive, such as opening an entry or getting its name. A failed
// read is recorded on the entry's own handle, so read_zip_entry asks zip_file_get_error instead.
std::string archive_error_text(ZipArchive& archive) { return zip_error_text(zip_get_error(archive.handle())); }

bool is_webp(std::span<std::uint8_t const> bytes)
{
    // The size test must come first, since the second comparison reads up to byte 11. Bytes 4 to 7
    // are not compared, and the image is not decoded.
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

}

Result<PetManifest> parse_pet_manifest(std::string_view text)
{
    MIREVAN_TRY_ASSIGN(auto parsed, parse_strict_json(text));
    // A repeated top-level key is an error: the JSON library would
    // silently keep the last one.
    if (auto repeated = parsed.first_repeated_key(""))
        return make_error(duplicate_field_text(*repeated));
    auto const& document = parsed.value;
    if (!document.is_object())
        return make_error("invalid type: " + describe_json_value(document) + ", expected struct PetManifest");

    PetManifest manifest;
    MIREVAN_TRY_ASSIGN(manifest.id, required_string(document, "id"));
    MIREVAN_TRY_ASSIGN(manifest.display_name, optional_string(document, "displayName"));
    MIREVAN_TRY_ASSIGN(manifest.description, optional_string(document, "description"));
    // Taken as written here; check_avatar_package normalises it before looking it up. Keys other
    // than the four read here are ignored.
    MIREVAN_TRY_ASSIGN(manifest.spritesheet_path, required_string(document, "spritesheetPath"));
    return manifest;
}

std::optional<std::string> normalize_zip_path(std::string_view path)
{
    // Trimming serves the blank test alone: " a.webp" keeps its leading space in the result.
    // Passing this test also means that path is not empty, which path.front() below relies on.
    if (text::trim(path).empty())
        return std::nullopt;
    if (path.find('\\') != std::string_view::npos)
        return std::nullopt;
    if (path.front() == '/')
        return std::nullopt;
    std::string joined;
    std::size_t start = 0;
    // The bound is <= so that the piece after a trailing slash is visited too, as an empty part
    // that is skipped. "./art//cat.webp" splits into ".", "art", "" and "cat.webp", and gives
    // "art/cat.webp".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // A parent part is refused and not resolved, so "a/../b" gives nothing, not "b".
        if (part == "..")
            return std::nullopt;
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    // Reached by paths such as "." or "./", whose parts were all skipped.
    if (joined.empty())
        return std::nullopt;
    return joined;
}

bool has_zip_extension(std::string_view file_name)
{
    // The last component, ignoring trailing slashes and "." components.
    std::string_view last;
    std::size_t start = 0;
    while (start <= file_name.size()) {
        auto end = file_name.find('/', start);
        if (end == std::string_view::npos)
            end = file_name.size();
        auto part = file_name.substr(start, end - start);
        start = end + 1;
        if (!part.empty() && part != ".")
            last = part;
    }
    // "pets/cat.ZIP/" leaves "cat.ZIP" here and is accepted, while "cat.zip/.." leaves ".." and
    // names no file.
    if (last.empty() || last == "..")
        return false;
    auto dot = last.rfind('.');
    // No dot, or only a leading one (".zip" is a hidden file without extension).
    if (dot == std::string_view::npos || dot == 0)
        return false;
    // The part after the last dot decides, so "cat.tar.zip" passes and "cat.zip.bak" does not.
    return text::equals_ignoring_ascii_case(last.substr(dot + 1), "zip");
}

std::string package_too_large_text(std::uint64_t limit)
{
    char megabytes[64];
    // Divides by 1024 * 1024, so 1572864 bytes print as "1.5". Limits under about 0.05 of that
    // unit print as "0.0".
    std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(limit) / (1024.0 * 1024.0));
    return std::string("文件太大，请选择 ") + megabytes + "MB 以内的 .zip";
}

void ZipArchive::Closer::operator()(zip* archive) const
{
    // Discarding closes the archive without writing anything back, which suits one opened
    // read-only from memory.
    if (archive)
        zip_discard(archive);
}

Result<ZipArchive> ZipArchive::open(std::span<std::uint8_t const> bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from the caller's memory without a copy,
    // hence the lifetime rule on open.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        auto text = zip_error_text(&error);
        zip_error_fini(&error);
        return make_error(text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        auto text = zip_error_text(&error);
        zip_error_fini(&error);
        // A successful zip_open_from_source takes over the source, and a failed one leaves it with
        // the caller, so it is freed on this path alone.
        zip_source_free(source);
        return make_error(text);
    }
    zip_error_fini(&error);
    ZipArchive result;
    result.m_archive.reset(archive);
    return result;
}

Result<std::optional<std::uint64_t>> find_zip_entry(ZipArchive& archive, std::string_view path)
{
    zip_int64_t count = zip_get_num_entries(archive.handle(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        // Opened and closed at once, purely as a test. It runs before the name is compared, so an
        // unreadable entry ahead of the wanted one fails the search even if nothing refers to it;
        // entries after the match are not tested.
        zip_file_t* file = zip_fopen_index(archive.handle(), index, 0);
        if (!file)
            return make_error(archive_error_text(archive));
        zip_fclose(file);
        // ENC_GUESS yields the name as UTF-8, converting older encodings, so that it can be
        // compared with a path from the JSON manifest.
        char const* name = zip_get_name(archive.handle(), index, ZIP_FL_ENC_GUESS);
        if (!name)
            return make_error(archive_error_text(archive));
        // Both sides are in normalised form, so an entry "./cat.webp" matches "cat.webp". An entry
        // with an absolute path or a ".." part normalises to nothing and can't match.
        auto normalized = normalize_zip_path(name);
        if (normalized && *normalized == path)
            return std::optional<std::uint64_t>(index);
    }
    return std::optional<std::uint64_t>();
}

Result<std::vector<std::uint8_t>> read_zip_entry(ZipArchive& archive, std::uint64_t index, std::uint64_t limit, std::string_view label)
{
    zip_file_t* file = zip_fopen_index(archive.handle(), index, 0);
    if (!file)
        return make_error(archive_error_text(archive));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, &zip_fclose);

    char const* name = zip_get_name(archive.handle(), index, ZIP_FL_ENC_RAW);
    std::string_view entry_name = name ? name : "";
    // find_zip_entry drops trailing slashes, so a spritesheetPath of "art" can find the folder
    // entry "art/". The stored name still has its slash and gives it away here.
    if (!entry_name.empty() && (entry_name.back() == '/' || entry_name.back() == '\\'))
        return make_error(std::string(label) + " 不能是文件夹");

    // Never trust the declared size: read in chunks and stop one byte past
    // the limit, so that a small archive cannot inflate without bound.
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (true) {
        // bytes.size() is at most limit at this point, so wanted is at least 1 and a count of 0
        // can only mean the end of the entry. With a limit of 65536 and a full first read, the
        // next asks for 1 byte: getting it makes 65537 and fails, getting none accepts an entry of
        // exactly the limit.
        std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
        zip_int64_t count = zip_fread(file, buffer, wanted);
        if (count < 0)
            return make_error(zip_error_text(zip_file_get_error(file)));
        if (count == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + count);
        if (bytes.size() > limit)
            return make_error(std::string(label) + " 太大");
    }
    return bytes;
}

Result<FoundManifest> read_pet_manifest(ZipArchive& archive)
{
    // The name follows the file actually found, so later messages mention the right one. The whole
    // path is compared: "./pet.json" is found, "cat/pet.json" inside a folder is not.
    std::string name = "pet.json";
    MIREVAN_TRY_ASSIGN(auto index, find_zip_entry(archive, name));
    // pal.json is tried when pet.json is absent, not when it is present but invalid.
    if (!index) {
        name = "pal.json";
        MIREVAN_TRY_ASSIGN(index, find_zip_entry(archive, name));
    }
    if (!index)
        return make_error(std::string(manifest_missing_text));
    MIREVAN_TRY_ASSIGN(auto bytes, read_zip_entry(archive, *index, manifest_byte_limit, name));
    auto manifest = parse_pet_manifest(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
    if (!manifest)
        return make_error(name + " 解析失败: " + manifest.error());
    return FoundManifest { std::move(manifest).value(), name };
}

Result<CheckedPackage> check_avatar_package(std::span<std::uint8_t const> bytes, std::uint64_t limit)
{
    // The archive reads from bytes throughout this function, while the returned package owns its
    // data and no longer depends on them.
    auto opened = ZipArchive::open(bytes);
    if (!opened)
        return make_error("ZIP 读取失败: " + opened.error());
    auto archive = std::move(opened).value();

    MIREVAN_TRY_ASSIGN(auto found, read_pet_manifest(archive));
    auto path = normalize_zip_path(found.manifest.spritesheet_path);
    if (!path)
        return make_error(found.name + " 的 spritesheetPath 必须是非空相对路径");
    MIREVAN_TRY_ASSIGN(auto index, find_zip_entry(archive, *path));
    if (!index)
        return make_error(found.name + " 的 spritesheetPath 指向 " + *path + "，但 ZIP 中不存在该文件");
    // The limit that bounds the upload also bounds the unpacked spritesheet, so a small .zip can
    // still fail here.
    MIREVAN_TRY_ASSIGN(auto spritesheet, read_zip_entry(archive, *index, limit, spritesheet_label));
    // Judged by content, so the extension in spritesheetPath does not matter.
    if (!is_webp(spritesheet))
        return make_error(std::string(not_webp_text));
    return CheckedPackage { std::move(found.manifest), std::move(spritesheet) };
}

namespace {

// Serves both the staged and the in-place installation. A failure can leave some files behind, and
// removing the folder is the caller's task.
Result<void> write_avatar_files(fs::path const& folder, std::string const& id, PetManifest const& manifest, std::span<std::uint8_t const> spritesheet)
{
    MIREVAN_TRY(write_file_atomically(folder / std::string(spritesheet_file_name),
        std::string_view(reinterpret_cast<char const*>(spritesheet.data()), spritesheet.size())));
    // A display name of "  Mochi " is stored as "Mochi"; a missing or blank one leaves the id as
    // the name.
    std::string name = id;
    if (manifest.display_name) {
        auto trimmed = text::trim(*manifest.display_name);
        if (!trimmed.empty())
            name = std::string(trimmed);
    }
    MIREVAN_TRY(write_file_atomically(folder / std::string(name_file_name), name));
    // A missing description still produces a file, an empty one.
    std::string description = manifest.description ? std::string(text::trim(*manifest.description)) : std::string();
    MIREVAN_TRY(write_file_atomically(folder / std::string(description_file_name), description));
    return {};
}

// Creates the folder only when nothing exists at its path.
Result<void> create_new_directory(fs::path const& folder, std::string const& id)
{
    std::error_code ec;
    if (fs::create_directory(folder, ec))
        return {};
    // create_directory returns false without an error when a directory is already there, which is
    // how a taken id is told apart from a real failure.
    if (!ec)
        return make_error(avatar_exists_text(id));
    return make_error(ec.message());
}

}

Result<AvatarInfo> install_avatar_package(fs::path const& avatars_folder, PetManifest const& manifest, std::span<std::uint8_t const> spritesheet)
{
    auto id = std::string(text::trim(manifest.id));
    // Must come before the id is joined to a path, because the id becomes a folder name below both
    // the library and the staging folder.
    if (!is_valid_avatar_id(id))
        return make_error(std::string(invalid_manifest_id_text));
    auto target = avatars_folder / id;
    std::error_code ec;
    // symlink_status looks at the link itself, so even a dangling link counts as taken. This check
    // merely answers early, before anything is written; the rename below settles a race between
    // two installations.
    if (fs::exists(fs::symlink_status(target, ec)))
        return make_error(avatar_exists_text(id));

    MIREVAN_TRY_ASSIGN(auto staging, make_staging_folder(avatars_folder.parent_path()));
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    // The inner folder is what gets renamed, so the outer staging folder remains and needs cleanup
    // after success as well.
    auto staged = staging / id;
    if (auto created = create_new_directory(staged, id); !created) {
        cleanup();
        return std::move(created).take_error();
    }
    if (auto written = write_avatar_files(staged, id, manifest, spritesheet); !written) {
        cleanup();
        return std::move(written).take_error();
    }
    // The finished folder appears in the library in one step, and never
    // replaces a folder that appeared meanwhile.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first because the file operations in cleanup can overwrite errno.
        int error = errno;
        cleanup();
        if (error == EEXIST || error == ENOTEMPTY)
            return make_error(avatar_exists_text(id));
        if (error != EXDEV && error != EINVAL && error != ENOSYS)
            return make_error(std::strerror(error));
        // The avatars folder is on another file system (or this one cannot
        // rename without replacing): install in place, removing a partial
        // folder on failure.
        MIREVAN_TRY(create_new_directory(target, id));
        if (auto written = write_avatar_files(target, id, manifest, spritesheet); !written) {
            std::error_code ignored;
            // Deletes nothing that was there before: create_new_directory has just succeeded, so
            // this call made the folder.
            fs::remove_all(target, ignored);
            return std::move(written).take_error();
        }
        return avatar_info(id, target);
    }
    cleanup();
    return avatar_info(id, target);
}

Result<AvatarInfo> upload_avatar_package(fs::path const& avatars_folder, std::uint64_t limit, std::string_view original_name, ipc::ByteList const& bytes)
{
    // A configured 0 becomes 1, and the ceiling keeps limit + 1 in read_zip_entry from wrapping
    // around.
    limit = std::clamp<std::uint64_t>(limit, 1, package_byte_ceiling);
    if (bytes.total_count == 0)
        return make_error(std::string(choose_package_text));
    // A list holding fewer bytes than it counts is refused with the same text, so what goes on to
    // the archive check is at least total_count long.
    if (bytes.total_count > limit || bytes.bytes.size() < bytes.total_count)
        return make_error(package_too_large_text(limit));
    if (!has_zip_extension(original_name))
        return make_error(std::string(zip_required_text));
    // The rename needs the parent folder to exist. It is created before the package is checked, so
    // it can appear even when the package is then refused.
    MIREVAN_TRY(ensure_directory(avatars_folder));
    MIREVAN_TRY_ASSIGN(auto package, check_avatar_package(bytes.bytes, limit));
    return install_avatar_package(avatars_folder, package.manifest, package.spritesheet);
}

Result<AvatarInfo> upload_avatar(AppHandle& app, std::string_view original_name, ipc::ByteList const& bytes)
{
    // An unreadable configuration does not stop an upload: the default
    // limit applies.
    auto config = config::load_config(app);
    std::uint64_t limit = config ? config->storage.max_sprite_bytes : config::StorageConfig {}.max_sprite_bytes;
    MIREVAN_TRY_ASSIGN(auto root, avatar_root(app));
    return upload_avatar_package(root, limit, original_name, bytes);
}

}
