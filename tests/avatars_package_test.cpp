/*
 * Checks how an uploaded ZIP becomes an installed avatar and what stops it on the way. Archives
 * are built in memory, wrapped as a byte list and handed to upload_avatar_package together with an
 * avatars folder inside a temporary data folder. The size limit is an argument of that call, so no
 * configuration file takes part. The refusal tables compare the error text and then count the
 * entries in the avatars folder, because a refused package must leave nothing there.
 */
#include "avatars/package.hpp"
#include "core/files.hpp"
#include "fixtures/config/zip_builder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using namespace mirevan::avatars;
using mirevan::config_test::fake_webp;
using mirevan::test::TempDir;
using mirevan::config_test::ZipBuilder;
using Method = ZipBuilder::Method;

namespace {

// 32 * 1024 * 1024 bytes, which the size refusal shows as 32.0MB.
constexpr std::uint64_t default_limit = 33554432;

// The count and the bytes are separate fields. They agree in lists made here, while the size test
// below sets them apart on purpose.
ipc::ByteList byte_list(std::vector<std::uint8_t> bytes)
{
    ipc::ByteList list;
    // The count has to be taken before the move on the next line, which leaves the vector without
    // its contents.
    list.total_count = bytes.size();
    list.bytes = std::move(bytes);
    return list;
}

std::string manifest(std::string const& id, std::string const& path = "sheet.webp", std::string const& extra = "")
{
    // The id and the path go through Json, which adds the quotes and escapes characters such as
    // the backslash in "art\sheet.webp". The extra text is pasted in as it stands, so it has to
    // start with a comma and be valid JSON members by itself.
    return R"({"id": )" + Json(id).dump() + R"(, "spritesheetPath": )" + Json(path).dump() + extra + "}";
}

// A package that installs: pet.json and a WebP spritesheet.
ZipBuilder good_package(std::string const& id = "neko")
{
    // The blanks around the name and the description are deliberate: a test below expects them
    // back as "Neko" and "a cat".
    return std::move(ZipBuilder().file("pet.json", manifest(id, "sheet.webp", R"(, "displayName": " Neko ", "description": "  a cat "  )")).file("sheet.webp", fake_webp()));
}

std::size_t entries_in(std::filesystem::path const& folder)
{
    // With an error code, opening a missing folder gives the end iterator instead of throwing. A
    // folder that was never created therefore counts as 0, just like an empty one, which suits
    // uploads refused before any folder is made.
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

}

TEST(AvatarPackage, zip_paths_are_normalised_or_refused)
{
    // Empty and "." segments are dropped, so "./art//sheet.webp" becomes "art/sheet.webp", and a
    // path such as ".//." with nothing left is refused. A ".." is refused even where it would stay
    // inside the archive, as in "art/../sheet.webp". Blanks are kept in a path that has other
    // characters, so " a b " comes back unchanged.
    std::pair<char const*, std::optional<std::string>> const cases[] = {
        { "sheet.webp", "sheet.webp" },
        { "./art//sheet.webp", "art/sheet.webp" },
        { "art/./sheet.webp/", "art/sheet.webp" },
        { "sprites/", "sprites" },
        { " a b ", " a b " },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "/abs/sheet.webp", std::nullopt },
        { "art/../sheet.webp", std::nullopt },
        { "..", std::nullopt },
        { "art\\sheet.webp", std::nullopt },
        { "./", std::nullopt },
        { ".//.", std::nullopt },
    };
    for (auto const& [path, expected] : cases)
        EXPECT_EQ(normalize_zip_path(path), expected) << "[" << path << "]";
}

TEST(AvatarPackage, only_names_ending_in_zip_are_packages)
{
    // The part after the last dot of the last path segment decides, in either case. Something must
    // stand before that dot: "..zip" has a "." there and passes, while ".zip" is a hidden file
    // without an extension. A trailing slash is ignored.
    std::pair<char const*, bool> const cases[] = {
        { "pet.zip", true },
        { "pet.ZIP", true },
        { "my.pet.Zip", true },
        { "dir/pet.zip/", true },
        { "..zip", true },
        { "pet.rar", false },
        { ".zip", false },
        { "dir/.zip", false },
        { "zip", false },
        { "pet.zip.txt", false },
        { "pet.", false },
        { "", false },
    };
    for (auto const& [name, expected] : cases)
        EXPECT_EQ(has_zip_extension(name), expected) << name;
}

TEST(AvatarPackage, every_refusal_has_its_exact_text_and_installs_nothing)
{
    struct Case {
        char const* name;
        std::string original_name;
        std::vector<std::uint8_t> bytes;
        std::string error;
        // The default lets a row end after its error text, and the rows below all do so.
        std::uint64_t limit = default_limit;
    };
    // The closing quote at the end belongs to the description opened inside the extra text. 70000
    // characters are too many for a manifest although the package is far below the 32 MiB limit.
    std::string big_manifest = manifest("neko", "sheet.webp", R"(, "description": ")" + std::string(70000, 'x') + "\"");
    // Some rows break more than one rule and so fix the order of the checks. "no bytes" also has a
    // .rar name, yet the empty upload is reported. The manifests without a usable id or path come
    // without any spritesheet, so parsing and the path check precede the search for that file. A
    // missing spritesheet is named by its normalised path, and a file of the same name in another
    // folder does not count.
    Case const cases[] = {
        { "no bytes", "pet.rar", {}, "请选择一个 .zip 形象包" },
        { "not a zip name", "pet.rar", good_package().build(), "Upload 现在需要 .zip 文件" },
        { "hidden file named .zip", ".zip", good_package().build(), "Upload 现在需要 .zip 文件" },
        { "no manifest", "pet.zip", ZipBuilder().file("sheet.webp", fake_webp()).build(), "ZIP 中必须包含有效的 pet.json；也兼容 pal.json" },
        { "manifest in a sub-folder only", "pet.zip", ZipBuilder().file("pack/pet.json", manifest("neko")).file("sheet.webp", fake_webp()).build(),
            "ZIP 中必须包含有效的 pet.json；也兼容 pal.json" },
        { "manifest name in other case", "pet.zip", ZipBuilder().file("Pet.json", manifest("neko")).file("sheet.webp", fake_webp()).build(),
            "ZIP 中必须包含有效的 pet.json；也兼容 pal.json" },
        { "manifest too large", "pet.zip", ZipBuilder().file("pet.json", big_manifest).build(), "pet.json 太大" },
        { "manifest is a folder", "pet.zip", ZipBuilder().folder("pet.json/").build(), "pet.json 不能是文件夹" },
        { "spritesheet path not relative", "pet.zip", ZipBuilder().file("pal.json", manifest("neko", "/sheet.webp")).build(),
            "pal.json 的 spritesheetPath 必须是非空相对路径" },
        { "spritesheet path with ..", "pet.zip", ZipBuilder().file("pet.json", manifest("neko", "art/../../sheet.webp")).build(),
            "pet.json 的 spritesheetPath 必须是非空相对路径" },
        { "spritesheet path with a backslash", "pet.zip", ZipBuilder().file("pet.json", manifest("neko", "art\\sheet.webp")).build(),
            "pet.json 的 spritesheetPath 必须是非空相对路径" },
        { "blank spritesheet path", "pet.zip", ZipBuilder().file("pet.json", manifest("neko", "  ")).build(), "pet.json 的 spritesheetPath 必须是非空相对路径" },
        { "spritesheet missing", "pet.zip", ZipBuilder().file("pet.json", manifest("neko", "./art//sheet.webp")).file("sheet.webp", fake_webp()).build(),
            "pet.json 的 spritesheetPath 指向 art/sheet.webp，但 ZIP 中不存在该文件" },
        { "spritesheet is a folder", "pet.zip", ZipBuilder().file("pet.json", manifest("neko", "sprites")).folder("sprites/").build(),
            "spritesheetPath 指向的文件 不能是文件夹" },
        { "spritesheet is a PNG", "pet.zip", ZipBuilder().file("pet.json", manifest("neko")).file("sheet.webp", "\x89PNG\r\n\x1a\n0000000000").build(),
            "spritesheetPath 必须指向 WebP spritesheet 文件" },
        { "spritesheet too short", "pet.zip", ZipBuilder().file("pet.json", manifest("neko")).file("sheet.webp", "RIFF0000WEB").build(),
            "spritesheetPath 必须指向 WebP spritesheet 文件" },
        { "id with a blank", "pet.zip", good_package("ne ko").build(), "pet.json 的 id 必须是唯一的安全字符串，只能包含字母、数字、-、_" },
        { "id too long", "pet.zip", good_package(std::string(65, 'a')).build(), "pet.json 的 id 必须是唯一的安全字符串，只能包含字母、数字、-、_" },
        { "reserved id", "pet.zip", good_package("ruruka").build(), "pet.json 的 id 必须是唯一的安全字符串，只能包含字母、数字、-、_" },
        { "reserved id in a pal.json", "pet.zip", ZipBuilder().file("pal.json", manifest("default")).file("sheet.webp", fake_webp()).build(),
            "pet.json 的 id 必须是唯一的安全字符串，只能包含字母、数字、-、_" },
        { "manifest without id", "pet.zip", ZipBuilder().file("pet.json", R"({"spritesheetPath": "sheet.webp"})").build(), "pet.json 解析失败: missing field `id`" },
        { "manifest id of the wrong type", "pet.zip", ZipBuilder().file("pet.json", R"({"id": 5, "spritesheetPath": "sheet.webp"})").build(),
            "pet.json 解析失败: invalid type: integer `5`, expected a string" },
        { "manifest with a repeated key", "pet.zip", ZipBuilder().file("pet.json", R"({"id": "a", "id": "b", "spritesheetPath": "s"})").build(),
            "pet.json 解析失败: duplicate field `id`" },
        { "manifest that is not an object", "pet.zip", ZipBuilder().file("pet.json", "[1]").build(), "pet.json 解析失败: invalid type: sequence, expected struct PetManifest" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each row keeps the count of installed entries independent of the other
        // rows.
        TempDir data;
        auto avatars = data.path() / "avatars";
        auto result = upload_avatar_package(avatars, test.limit, test.original_name, byte_list(test.bytes));
        ASSERT_FALSE(result.ok());
        // Both WebP rows share one text but fail differently. The PNG has 18 bytes, enough for a
        // header, and fails on its signature; "RIFF0000WEB" has 11, one less than the 12 bytes
        // that a WebP file starts with.
        EXPECT_EQ(result.error(), test.error);
        EXPECT_EQ(entries_in(avatars), 0u);
    }
}

TEST(AvatarPackage, reader_errors_are_passed_on_and_install_nothing)
{
    struct Case {
        char const* name;
        std::vector<std::uint8_t> bytes;
        // Only the start is fixed, because the rest of the message comes from the code that reads
        // the archive or the JSON.
        char const* prefix;
    };
    // In the last row the entry with a password is not part of the avatar, and the manifest itself
    // is readable, yet the package is still refused.
    Case const cases[] = {
        { "not an archive", { 'n', 'o', 't', ' ', 'z', 'i', 'p' }, "ZIP 读取失败: " },
        { "manifest syntax", ZipBuilder().file("pet.json", "{\"id\": ").build(), "pet.json 解析失败: " },
        { "password before the manifest", ZipBuilder().file("secret.txt", "x", Method::Deflate, "pw").file("pet.json", manifest("neko")).build(), "" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir data;
        auto result = upload_avatar_package(data.path() / "avatars", default_limit, "pet.zip", byte_list(test.bytes));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with(test.prefix)) << result.error();
        // Any text starts with an empty prefix, so for the password row this line is what demands
        // a message. For the others it asks for some detail after the prefix.
        EXPECT_GT(result.error().size(), std::string_view(test.prefix).size());
        EXPECT_EQ(entries_in(data.path() / "avatars"), 0u);
    }
}

TEST(AvatarPackage, sizes_are_limited_before_and_while_inflating)
{
    TempDir data;
    auto avatars = data.path() / "avatars";
    // A 40 MiB upload with the default limit is refused by its count alone.
    ipc::ByteList forty;
    // The count claims 40 MiB over three bytes that are no ZIP. If the size were taken from the
    // bytes, the upload would pass this check and fail later with a reading error.
    forty.total_count = 40u * 1024 * 1024;
    forty.bytes = { 1, 2, 3 };
    auto result = upload_avatar_package(avatars, default_limit, "pet.zip", forty);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "文件太大，请选择 32.0MB 以内的 .zip");
    EXPECT_EQ(package_too_large_text(1), "文件太大，请选择 0.0MB 以内的 .zip");
    // 1536 * 1024 divided by 1024 * 1024 is 1.5. The single byte above comes out as 0.0, since one
    // decimal is shown.
    EXPECT_EQ(package_too_large_text(1536 * 1024), "文件太大，请选择 1.5MB 以内的 .zip");
    // A stored 0 counts as 1 byte.
    result = upload_avatar_package(avatars, 0, "pet.zip", byte_list({ 1, 2 }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "文件太大，请选择 0.0MB 以内的 .zip");

    // 8 MiB of zeros deflate to a few kilobytes: the package passes the size
    // check, and reading stops one byte past the 64 KiB limit.
    auto bomb = ZipBuilder().file("pet.json", manifest("bomb")).file("sheet.webp", fake_webp() + std::string(8u * 1024 * 1024, '\0')).build();
    // Guards the set-up: a package above 65536 bytes would be refused by the upload check with
    // another text, and the limit on inflated data would not be reached.
    ASSERT_LT(bomb.size(), 65536u);
    result = upload_avatar_package(avatars, 65536, "pet.zip", byte_list(bomb));
    ASSERT_FALSE(result.ok());
    // The contents begin with valid WebP data, so the size is what gets refused here, not the
    // format. The one limit applies to the package and again to the inflated spritesheet.
    EXPECT_EQ(result.error(), "spritesheetPath 指向的文件 太大");
    EXPECT_EQ(entries_in(avatars), 0u);
}

TEST(AvatarPackage, a_good_package_installs_once)
{
    TempDir data;
    auto avatars = data.path() / "avatars";
    // The id is padded with blanks and the file name below ends in upper case; neither may stop
    // the installation, and the folder gets the trimmed id.
    auto bytes = good_package("  neko  ").build();
    auto result = upload_avatar_package(avatars, default_limit, "Neko.ZIP", byte_list(bytes));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->id, "neko");
    EXPECT_EQ(result->name, "Neko");
    EXPECT_EQ(result->description, "a cat");
    EXPECT_EQ(result->path, (avatars / "neko" / "spritesheet.webp").string());
    EXPECT_FALSE(result->built_in);
    EXPECT_GT(result->version, 0u);
    // The archive calls the file sheet.webp, but it is installed as spritesheet.webp with its
    // bytes unchanged. That is the name the listing looks for.
    EXPECT_EQ(read_file(avatars / "neko" / "spritesheet.webp").value(), fake_webp());
    EXPECT_EQ(read_file(avatars / "neko" / "name.txt").value(), "Neko");
    EXPECT_EQ(read_file(avatars / "neko" / "description.txt").value(), "a cat");
    // The staging area is left empty.
    EXPECT_EQ(entries_in(data.path() / ".avatar-staging"), 0u);

    auto again = upload_avatar_package(avatars, default_limit, "Neko.ZIP", byte_list(bytes));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "已经存在 id 为 neko 的形象，请换一个唯一 id");
    // The second attempt neither adds an entry nor takes the first one away.
    EXPECT_EQ(entries_in(avatars), 1u);
}

TEST(AvatarPackage, manifest_lookup_follows_the_archive_rules)
{
    struct Case {
        char const* name;
        ZipBuilder package;
        char const* id;
        char const* display_name;
    };
    // pal.json comes first in its archive and still loses, so the name decides and not the
    // position. In the last row both spritesheet entries normalise to "sheet.webp"; using the
    // second would fail the WebP check. Where displayName is missing or blank, the id serves as
    // the name, which is why the rows repeat it.
    Case const cases[] = {
        { "pet.json wins over pal.json",
            std::move(ZipBuilder().file("pal.json", manifest("from-pal")).file("pet.json", manifest("from-pet")).file("sheet.webp", fake_webp())), "from-pet",
            "from-pet" },
        { "pal.json alone", std::move(ZipBuilder().file("pal.json", manifest("from-pal")).file("sheet.webp", fake_webp())), "from-pal", "from-pal" },
        { "./pet.json matches", std::move(ZipBuilder().file("./pet.json", manifest("dotted")).file("sheet.webp", fake_webp())), "dotted", "dotted" },
        { "nested spritesheet, stored", std::move(ZipBuilder().file("pet.json", manifest("nested", "./art//sheet.webp")).file("art/sheet.webp", fake_webp(), Method::Store)),
            "nested", "nested" },
        { "blank display name", std::move(ZipBuilder().file("pet.json", manifest("blank", "sheet.webp", R"(, "displayName": "   ", "description": null)")).file("sheet.webp", fake_webp())),
            "blank", "blank" },
        { "first of two matching entries", std::move(ZipBuilder().file("pet.json", manifest("first")).file("sheet.webp", fake_webp()).file("./sheet.webp", "not webp")),
            "first", "first" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir data;
        auto result = upload_avatar_package(data.path() / "avatars", default_limit, "p.zip", byte_list(test.package.build()));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->id, test.id);
        EXPECT_EQ(result->name, test.display_name);
    }
}

TEST(AvatarPackage, an_existing_link_or_file_holds_the_id)
{
    TempDir data;
    auto avatars = data.path() / "avatars";
    std::filesystem::create_directories(avatars);
    // The target does not exist, so a check that follows links would see nothing here and take the
    // id as free.
    std::filesystem::create_symlink(data.path() / "nowhere", avatars / "dangling");
    ASSERT_TRUE(write_file_atomically(avatars / "plain", "x").ok());
    // The package itself is good, so whatever already sits under the id is the only reason to
    // refuse it.
    for (auto const* id : { "dangling", "plain" }) {
        auto result = upload_avatar_package(avatars, default_limit, "p.zip", byte_list(good_package(id).build()));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "已经存在 id 为 " + std::string(id) + " 的形象，请换一个唯一 id");
    }
    // Nothing may have been written through the link to the place it points to.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "nowhere"));
}
