/*
 * Checks how installed avatars are validated, listed, removed, selected and uploaded, partly by
 * direct calls and partly through the command table. Tests that touch the disk work in a temporary
 * data folder and fill its "avatars" folder by hand or by an upload. A FakeApp stands for the
 * program and records the announced events and the opened pages. Settings come from config.yaml in
 * the same data folder, so a test sets a size limit or a parse failure by writing that file before
 * the call.
 */
#include "avatars/commands.hpp"
#include "avatars/library.hpp"
#include "config/config_file.hpp"
#include "core/asset_scope.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "fixtures/config/fake_app.hpp"
#include "fixtures/config/zip_builder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace mirevan;
using namespace mirevan::avatars;
using mirevan::config_test::FakeApp;
using mirevan::config_test::fake_webp;
using mirevan::config_test::invoke;
using mirevan::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Writes an installed avatar folder by hand.
void make_avatar(fs::path const& root, std::string const& id, std::optional<std::string> name = std::nullopt, std::optional<std::string> description = std::nullopt)
{
    // The id becomes the folder name unchecked, so a test can set up folders such as "has blank"
    // that an upload would refuse. The ASSERT macros return from this helper only: a failed write
    // marks the test as failed, but the calling test goes on.
    fs::create_directories(root / id);
    ASSERT_TRUE(write_file_atomically(root / id / "spritesheet.webp", fake_webp()).ok());
    // Leaving the argument out leaves the file out, which is a different set-up from a name.txt
    // holding only blanks, as the listing test uses.
    if (name) {
        ASSERT_TRUE(write_file_atomically(root / id / "name.txt", *name).ok());
    }
    if (description) {
        ASSERT_TRUE(write_file_atomically(root / id / "description.txt", *description).ok());
    }
}

// Reduces a listing to its ids in the order given, so that one comparison checks the order and
// also which folders were left out.
std::vector<std::string> ids_of(std::vector<AvatarInfo> const& avatars)
{
    std::vector<std::string> ids;
    for (auto const& avatar : avatars)
        ids.push_back(avatar.id);
    return ids;
}

// Gives a test its own table with the avatar commands registered, so they can be run by name with
// JSON arguments.
ipc::CommandTable avatar_table()
{
    ipc::CommandTable table;
    register_avatar_commands(table);
    return table;
}

}

TEST(AvatarLibrary, id_rules)
{
    // Blanks around an id are trimmed before it is checked. What remains must be 1 to 64 ASCII
    // letters, digits, "-" or "_"; the rows with 64 and 65 letters hold that bound from both
    // sides. Reserved names are compared with their case, so "ruruka" is refused while "Ruruka"
    // passes.
    std::pair<std::string, bool> const cases[] = {
        { "neko", true },
        { "Neko_2-b", true },
        { "  neko  ", true },
        { std::string(64, 'a'), true },
        { std::string(65, 'a'), false },
        { "", false },
        { "   ", false },
        { "ne ko", false },
        { "neko.v2", false },
        { "../x", false },
        { "ネコ", false },
        { "default", false },
        { "dobu", false },
        { "tiru", false },
        { "zekko", false },
        { "ruruka", false },
        { "Ruruka", true },
    };
    for (auto const& [id, valid] : cases)
        EXPECT_EQ(is_valid_avatar_id(id), valid) << "[" << id << "]";
}

TEST(AvatarLibrary, listing_sorts_by_lower_cased_name_then_id_and_skips_non_avatars)
{
    TempDir data;
    auto root = data.path() / "avatars";
    EXPECT_TRUE(list_avatars_in(root).empty()); // missing folder
    fs::create_directories(root);
    EXPECT_TRUE(list_avatars_in(root).empty()); // empty folder

    // The names make each part of the order visible. "Alpha" and "alpha" are equal once
    // lower-cased, so the ids a and b decide between them. The folder z is made first but has to
    // come after both, so creation order cannot pass for sorting.
    make_avatar(root, "z", "beta");
    make_avatar(root, "a", "Alpha");
    make_avatar(root, "b", "alpha");
    make_avatar(root, "blank", "   \n", "  about  ");
    make_avatar(root, "has blank", "Ω omega");
    // These two bytes are not valid UTF-8, so the name file exists but gives no usable name. The
    // avatar must still be listed.
    make_avatar(root, "bad-name", std::string("\xff\xfe"));
    // Not avatars: no spritesheet, a link to an avatar folder, a plain file,
    // a folder whose spritesheet is a folder.
    fs::create_directories(root / "empty");
    make_avatar(data.path(), "outside", "Outside");
    // The target is a complete avatar, so being a link is the only thing that can keep "linked"
    // out of the list.
    fs::create_directory_symlink(data.path() / "outside", root / "linked");
    ASSERT_TRUE(write_file_atomically(root / "file.txt", "x").ok());
    fs::create_directories(root / "odd" / "spritesheet.webp");

    auto avatars = list_avatars_in(root);
    // Names: a "Alpha", b "alpha", z "beta", bad-name and blank fall back to
    // their ids, "has blank" is "Ω omega" (lower-cased ω sorts after ASCII).
    EXPECT_EQ(ids_of(avatars), (std::vector<std::string> { "a", "b", "bad-name", "z", "blank", "has blank" }));
    // Index 4 follows from the order just checked. A name of nothing but blanks gives way to the
    // id, while the description "  about  " only loses the blanks around it.
    auto const& blank = avatars[4];
    EXPECT_EQ(blank.name, "blank");
    EXPECT_EQ(blank.description, "about");
    EXPECT_EQ(blank.path, (root / "blank" / "spritesheet.webp").string());
    EXPECT_FALSE(blank.built_in);
    EXPECT_EQ(avatars[2].name, "bad-name");
}

TEST(AvatarLibrary, version_is_the_spritesheet_time_in_milliseconds)
{
    TempDir data;
    auto root = data.path() / "avatars";
    make_avatar(root, "neko");
    auto sheet = root / "neko" / "spritesheet.webp";
    // The two entries set the access and the modification time to the same moment. 1700000000
    // seconds make 1700000000000 ms, and 123456789 ns add 123 whole ms; the rest is dropped.
    timespec times[2] = { { 1700000000, 123456789 }, { 1700000000, 123456789 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, sheet.c_str(), times, 0), 0);
    EXPECT_EQ(avatar_info("neko", root / "neko").version, 1700000000123u);
    // Five seconds before the epoch would be -5000 ms. The version is reported as 0 instead, the
    // same value that a missing avatar gets below.
    timespec before_epoch[2] = { { -5, 0 }, { -5, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, sheet.c_str(), before_epoch, 0), 0);
    EXPECT_EQ(avatar_info("neko", root / "neko").version, 0u);
    EXPECT_EQ(avatar_info("gone", root / "gone").version, 0u);

    auto json = avatar_info_to_json(avatar_info("neko", root / "neko"));
    // Walking over the keys checks their order as well as their names; looking them up one by one
    // would not notice a changed order.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "name", "description", "path", "built_in", "version" }));
}

TEST(AvatarLibrary, remove_refuses_bad_ids_missing_avatars_and_links)
{
    TempDir data;
    FakeApp app(data.path());
    auto root = data.path() / "avatars";
    fs::create_directories(root);
    make_avatar(root, "has blank");
    fs::create_directories(root / "no-sheet");
    make_avatar(data.path(), "outside");
    fs::create_directory_symlink(data.path() / "outside", root / "linked");

    // The id is checked before the disk: "ruruka" has no folder here, yet it is called invalid and
    // not missing. "has blank" is refused the same way although its folder holds a spritesheet. A
    // valid id then needs a real folder with a spritesheet, which "no-sheet" and "linked" are not.
    std::pair<char const*, char const*> const cases[] = {
        { "ruruka", "无效的形象 id" },
        { "default", "无效的形象 id" },
        { "has blank", "无效的形象 id" },
        { "", "无效的形象 id" },
        { "missing", "未找到这个已安装形象" },
        { "no-sheet", "未找到这个已安装形象" },
        { "linked", "未找到这个已安装形象" },
    };
    for (auto const& [id, error] : cases) {
        auto result = remove_avatar(app, id);
        ASSERT_FALSE(result.ok()) << id;
        EXPECT_EQ(result.error(), error) << id;
    }
    // A refused removal leaves no trace: nothing is announced, and both the link and the avatar it
    // points to stay. Following the link would delete files outside the avatars folder.
    EXPECT_TRUE(app.events.empty());
    EXPECT_TRUE(fs::exists(root / "has blank" / "spritesheet.webp"));
    EXPECT_TRUE(fs::exists(data.path() / "outside" / "spritesheet.webp"));
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
}

TEST(AvatarLibrary, removing_the_active_avatar_selects_the_default_and_announces)
{
    auto table = avatar_table();
    TempDir data;
    FakeApp app(data.path());
    auto root = data.path() / "avatars";
    make_avatar(root, "neko");
    make_avatar(root, "inu");
    ASSERT_TRUE(invoke(table, app, "set_active_avatar", R"({"avatarId": "neko"})").ok());
    // Selecting an avatar announces a change as well. That event is dropped here so that the
    // counts below cover the removals only.
    app.events.clear();

    // Removing another avatar keeps the selection but still writes and announces.
    auto result = invoke(table, app, "remove_avatar", R"({"avatarId": " inu "})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["avatar"]["active_id"], "neko");
    // The id was sent as " inu ", so it has to be trimmed before it is turned into a folder name.
    EXPECT_FALSE(fs::exists(root / "inu"));
    ASSERT_EQ(app.events.size(), 1u);
    // The event carries the same configuration that the command returns, so listeners and the
    // caller see one state.
    EXPECT_EQ(app.events[0].payload, *result);

    result = invoke(table, app, "remove_avatar", R"({"avatarId": "neko"})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["avatar"]["active_id"], "ruruka");
    // Loading the configuration again shows that the fallback to ruruka was saved and not merely
    // returned.
    EXPECT_EQ(config::load_config(app)->avatar.active_id, "ruruka");
    EXPECT_EQ(app.events.size(), 2u);
    EXPECT_TRUE(list_avatars_in(root).empty());
    // Nothing of the removed avatars stays behind in the staging area.
    std::error_code ec;
    // With an error code, is_empty gives false for a folder that cannot be read, so this asks for
    // a staging folder that exists and has nothing in it.
    EXPECT_TRUE(fs::is_empty(data.path() / ".avatar-staging", ec));
}

TEST(AvatarLibrary, remove_reads_the_configuration_before_deleting)
{
    TempDir data;
    FakeApp app(data.path());
    make_avatar(data.path() / "avatars", "neko");
    // The bracket is never closed, so the YAML cannot be parsed. Deleting first would lose the
    // avatar and only then find that the selection cannot be read, so the error has to come while
    // the folder is still whole.
    ASSERT_TRUE(write_file_atomically(data.path() / "config.yaml", "avatar: [\n").ok());
    auto result = remove_avatar(app, "neko");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("config.yaml 解析失败: ")) << result.error();
    EXPECT_TRUE(fs::exists(data.path() / "avatars" / "neko" / "spritesheet.webp"));
    EXPECT_TRUE(app.events.empty());
}

TEST(AvatarLibrary, set_active_avatar_stores_the_id_as_sent)
{
    auto table = avatar_table();
    // Only an id that is empty or all blanks turns into ruruka. Other text is stored untouched: "
    // dobu" keeps its leading blank, where remove_avatar would trim it, and neither the id rules
    // nor the installed folders are consulted.
    std::pair<char const*, char const*> const cases[] = {
        { R"({"avatarId": ""})", "ruruka" },
        { R"({"avatarId": "  "})", "ruruka" },
        { R"({"avatarId": "not-installed"})", "not-installed" },
        { R"({"avatarId": " dobu"})", " dobu" },
        { R"({"avatarId": "has blank"})", "has blank" },
    };
    for (auto const& [args, stored] : cases) {
        // Each row gets a new data folder and a new app, so no earlier selection carries over and
        // exactly one event is expected.
        TempDir data;
        FakeApp app(data.path());
        auto result = invoke(table, app, "set_active_avatar", args);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ((*result)["avatar"]["active_id"], stored);
        ASSERT_EQ(app.events.size(), 1u);
        EXPECT_EQ(app.events[0].event, "pal-config-changed");
    }
}

TEST(AvatarLibrary, start_up_creates_the_folder_and_allows_it_for_assets)
{
    TempDir data;
    FakeApp app(data.path() / "deep" / "data");
    ASSERT_TRUE(allow_avatar_asset_directory(app).ok());
    auto root = data.path() / "deep" / "data" / "avatars";
    EXPECT_TRUE(fs::is_directory(root));
    // The avatar is added after the start-up call, so the permission has to cover what the folder
    // holds later, not just what was there at the time.
    make_avatar(root, "neko");
    EXPECT_TRUE(app.asset_scope().resolve(root / "neko" / "spritesheet.webp").ok());
    EXPECT_FALSE(app.asset_scope().resolve(data.path() / "deep" / "data" / "config.yaml").ok());

    // A file where the data folder should be stops start-up with an error.
    ASSERT_TRUE(write_file_atomically(data.path() / "blocked", "x").ok());
    FakeApp blocked(data.path() / "blocked");
    EXPECT_FALSE(allow_avatar_asset_directory(blocked).ok());
}

TEST(AvatarLibrary, the_generator_page_opens_with_the_desktop_handler)
{
    auto table = avatar_table();
    TempDir data;
    FakeApp app(data.path());
    // The command takes no arguments, and an extra key must not make it fail.
    auto result = invoke(table, app, "open_custom_avatar_url", R"({"ignored": 1})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
    ASSERT_EQ(app.opened.size(), 1u);
    EXPECT_TRUE(app.opened[0].starts_with("https://"));

    // From here on the fake reports a failure when asked to open a page. The command puts its own
    // text in front of that error.
    app.open_error = "no handler";
    result = invoke(table, app, "open_custom_avatar_url");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "failed to open custom avatar page: no handler");
}

TEST(AvatarLibrary, the_table_holds_the_five_commands_with_their_argument_keys)
{
    auto table = avatar_table();
    std::vector<std::pair<char const*, std::vector<std::pair<std::string_view, ipc::ArgType>>>> const rows = {
        { "list_avatars", {} },
        { "remove_avatar", { { "avatarId", ipc::ArgType::Text } } },
        { "set_active_avatar", { { "avatarId", ipc::ArgType::Text } } },
        { "open_custom_avatar_url", {} },
        { "upload_avatar", { { "originalName", ipc::ArgType::Text }, { "bytes", ipc::ArgType::ByteList } } },
    };
    // Equal counts together with finding every row mean that the table holds these commands and no
    // others. A new command therefore needs a row here.
    EXPECT_EQ(table.names().size(), rows.size());
    for (auto const& [name, args] : rows) {
        auto const* spec = table.find(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->mode, ipc::CommandMode::Sync);
        // The arguments are gathered into a vector so that their order, keys and types are
        // compared in one step.
        std::vector<std::pair<std::string_view, ipc::ArgType>> actual;
        for (auto const& arg : spec->args)
            actual.emplace_back(arg.key, arg.type);
        EXPECT_EQ(actual, args) << name;
    }
}

TEST(AvatarLibrary, list_and_upload_through_the_commands)
{
    auto table = avatar_table();
    TempDir data;
    FakeApp app(data.path());
    auto package = mirevan::config_test::ZipBuilder().file("pet.json", R"({"id": "neko", "spritesheetPath": "s.webp"})").file("s.webp", fake_webp()).build();
    auto args = Json::object();
    args["originalName"] = "neko.zip";
    // The bytes go in as a JSON array of numbers; the next test sends the same argument as base64
    // text.
    args["bytes"] = package;
    auto uploaded = invoke(table, app, "upload_avatar", dump_json(args));
    ASSERT_TRUE(uploaded.ok()) << uploaded.error();
    EXPECT_EQ((*uploaded)["id"], "neko");
    // An upload announces nothing, unlike selecting or removing an avatar.
    EXPECT_TRUE(app.events.empty());

    auto listed = invoke(table, app, "list_avatars");
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // The listing must describe the avatar exactly as the upload did, version included.
    EXPECT_EQ((*listed)[0], *uploaded);

    // A configured limit below the package size refuses it by its count.
    ASSERT_TRUE(write_file_atomically(data.path() / "config.yaml", "storage:\n  max_sprite_bytes: 100\n").ok());
    auto refused = invoke(table, app, "upload_avatar", dump_json(args));
    ASSERT_FALSE(refused.ok());
    // 100 bytes are about 0.0001 MB, which shows as 0.0 with one decimal. The id is already taken
    // at this point too, so the size is checked before the id.
    EXPECT_EQ(refused.error(), "文件太大，请选择 0.0MB 以内的 .zip");
    // A broken configuration falls back to the default limit.
    ASSERT_TRUE(write_file_atomically(data.path() / "config.yaml", "storage: [\n").ok());
    refused = invoke(table, app, "upload_avatar", dump_json(args));
    ASSERT_FALSE(refused.ok());
    // Getting as far as the taken id shows that the size check was passed. With the limit of 100
    // still in force, the size text would appear again.
    EXPECT_EQ(refused.error(), "已经存在 id 为 neko 的形象，请换一个唯一 id");
}

TEST(AvatarLibrary, an_upload_sent_as_base64_installs_and_is_held_to_the_same_limit)
{
    auto table = avatar_table();
    TempDir data;
    FakeApp app(data.path());
    auto package = mirevan::config_test::ZipBuilder().file("pet.json", R"({"id": "neko", "spritesheetPath": "s.webp"})").file("s.webp", fake_webp()).build();
    // The string is built from the whole byte range, so zero bytes inside the archive do not cut
    // it short before it is encoded.
    Json args = { { "originalName", "neko.zip" }, { "bytes", base64_encode(std::string(package.begin(), package.end())) } };
    ASSERT_TRUE(write_file_atomically(data.path() / "config.yaml", "storage:\n  max_sprite_bytes: 100\n").ok());
    auto refused = invoke(table, app, "upload_avatar", dump_json(args));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "文件太大，请选择 0.0MB 以内的 .zip");
    // An empty file takes the limit of 100 away again. The refused attempt installed nothing, so
    // the same id is still free for the next call.
    ASSERT_TRUE(write_file_atomically(data.path() / "config.yaml", "").ok());
    auto uploaded = invoke(table, app, "upload_avatar", dump_json(args));
    ASSERT_TRUE(uploaded.ok()) << uploaded.error();
    EXPECT_EQ((*uploaded)["id"], "neko");
}
