/*
 * Exercises loading, migrating, normalising and writing of the YAML configuration against real
 * files in temporary folders. Most tests put a text into config.yaml, pass it to load_config_file
 * and then look at fields of the resulting AppConfig or at the error text. The table tests go
 * through run_cases, which gives each row its own folder, so rows share no state. Failure tests
 * also inspect the disk afterwards, because a refused load or write must leave what was there.
 * Environment lookups are passed in as functions, which keeps the results independent of the
 * machine's locale.
 */
#include "config/config_file.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace mirevan;
using namespace mirevan::config;
using mirevan::test::TempDir;

namespace {

// Reports each variable as unset, so a default language comes out as en-US whatever the locale of
// the machine.
std::optional<std::string> no_environment(std::string const&) { return std::nullopt; }

std::string read_back(std::filesystem::path const& path) { return read_file(path).value(); }

// Loads a config.yaml holding this text.
Result<AppConfig> load_text(TempDir const& dir, std::string const& yaml)
{
    auto path = dir.path() / "config.yaml";
    // EXPECT and not ASSERT, because the fatal gtest assertions only compile in functions that
    // return void. The file stays in dir after the return, so callers can check what the load did
    // to it.
    EXPECT_TRUE(write_file_atomically(path, yaml).ok());
    return load_config_file(path, no_environment);
}

// One row of a table: yaml is the whole file, and check sees the record after migration and
// normalisation, so it names final values and not those of the text.
struct LoadCase {
    char const* name;
    char const* yaml;
    std::function<void(AppConfig const&)> check;
};

// A load that fails ends the whole table, since ASSERT_TRUE returns from this function. A failed
// EXPECT inside check lets the later rows run.
void run_cases(std::initializer_list<LoadCase> cases)
{
    for (auto const& test : cases) {
        TempDir dir;
        auto loaded = load_text(dir, test.yaml);
        ASSERT_TRUE(loaded.ok()) << test.name << ": " << loaded.error();
        // Adds the row's name to failures reported inside check until the end of this iteration.
        SCOPED_TRACE(test.name);
        test.check(*loaded);
    }
}

}

// First start: neither the folder nor the file exists, so the load has to create both. LANG
// supplies the language of the new record, here zh_CN.UTF-8 giving zh-CN.
TEST(ConfigFile, a_missing_file_is_created_with_the_header_and_the_defaults)
{
    TempDir dir;
    auto path = dir.path() / "nested" / "config.yaml";
    auto language_zh = [](std::string const& name) -> std::optional<std::string> {
        if (name == "LANG")
            return "zh_CN.UTF-8";
        return std::nullopt;
    };
    auto loaded = load_config_file(path, language_zh);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->preferences.language, "zh-CN");
    auto text = read_back(path);
    EXPECT_TRUE(text.starts_with("# Mirevan config\n# Edit this file while Mirevan is closed, then reopen the app.\nversion: 11\navatar:\n")) << text;
    EXPECT_NE(text.find("  language: zh-CN\n"), std::string::npos);
    // And reads back as the same record.
    auto again = load_config_file(path, no_environment);
    ASSERT_TRUE(again.ok());
    // The second load sees no variables and would default to en-US, so zh-CN can only come from
    // the file: the detected language was stored by the first load.
    EXPECT_EQ(*again, *loaded);
}

// Each row starts from an old version number and shows which steps still apply to it. Steps may
// discard the user's values on purpose, so a row often uses a value that plain normalisation would
// have kept.
TEST(ConfigFile, migrations_bring_old_files_to_version_11)
{
    run_cases({
        { "v1 avatar menu sizes", "version: 1\nlayout:\n  avatar_menu_width: 220\n  avatar_menu_height: 252\n", [](AppConfig const& c) {
             EXPECT_EQ(c.layout.avatar_menu_width, 240);
             EXPECT_EQ(c.layout.avatar_menu_height, 380);
             EXPECT_EQ(c.version, 11u);
         } },
        { "v1 teleport below range", "version: 1\nmotion:\n  standby_teleport_ms: 50\n", [](AppConfig const& c) { EXPECT_EQ(c.animation.teleport_ms, 100); } },
        { "v1 teleport above range", "version: 1\nmotion:\n  standby_teleport_ms: 4000\n", [](AppConfig const& c) { EXPECT_EQ(c.animation.teleport_ms, 3000); } },
        { "v2 teleport not finite", "version: 2\nmotion:\n  standby_teleport_ms: .nan\nanimation:\n  teleport_ms: 900\n", [](AppConfig const& c) {
             // In a version 2 file the old motion key decides over animation.teleport_ms, so 900
             // does not survive. A finite value is clamped to 100 to 3000, as in the two rows
             // above, but .nan cannot be clamped and gives 520.
             EXPECT_EQ(c.animation.teleport_ms, 520);
         } },
        { "v2 avatar menu height 336", "version: 2\nlayout:\n  avatar_menu_height: 336\n", [](AppConfig const& c) { EXPECT_EQ(c.layout.avatar_menu_height, 380); } },
        { "v3 animation speeds reset", "version: 3\nanimation:\n  normal_speed: 2\n  normal_min_speed: 1\n  normal_max_speed: 2\n  normal_speed_step: 0.5\n  teleport_ms: 900\n", [](AppConfig const& c) {
             // The speeds are reset, not clamped: 2, 1, 2 and 0.5 are replaced although they are
             // ordinary finite numbers.
             EXPECT_EQ(c.animation.normal_speed, 1);
             EXPECT_EQ(c.animation.normal_min_speed, 0.1);
             EXPECT_EQ(c.animation.normal_max_speed, 3);
             EXPECT_EQ(c.animation.normal_speed_step, 0.05);
             EXPECT_EQ(c.animation.teleport_ms, 900); // v3 is past the teleport step
         } },
        { "v5 chatter reset", "version: 5\nbehavior:\n  free_rest_chatter_probability: 1\n  free_rest_chatter_min_gap_ms: 1\n  free_rest_chatter_jitter_ms: 1\n", [](AppConfig const& c) {
             EXPECT_EQ(c.behavior.free_rest_chatter_probability, 0.36);
             EXPECT_EQ(c.behavior.free_rest_chatter_min_gap_ms, 9000);
             EXPECT_EQ(c.behavior.free_rest_chatter_jitter_ms, 18000);
         } },
        { "v7 keeps facing, resets skin and help", "version: 7\navatar:\n  base_facing: left\nplay:\n  collectible_skin: bell\nonboarding:\n  help_done: true\n", [](AppConfig const& c) {
             // Version 7 lies between two steps: the facing reset still applies to version 6 but
             // no longer here, while skin and help flag are reset. Since bell is a skin that
             // normalisation accepts, coin must come from the migration.
             EXPECT_EQ(c.avatar.base_facing, "left");
             EXPECT_EQ(c.play.collectible_skin, "coin");
             EXPECT_FALSE(c.onboarding.help_done);
         } },
        { "v6 resets facing", "version: 6\navatar:\n  base_facing: left\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.base_facing, "right"); } },
        { "v10 bubble and size", "version: 10\navatar:\n  size: 0.72\n  min_size: 0.4\nlayout:\n  bubble_scale: 1.2\n  bubble_text_size: 20\nonboarding:\n  help_done: true\n", [](AppConfig const& c) {
             // The last step replaces sizes and bubble values, yet help_done stays true, because
             // the step that resets it no longer applies at version 10.
             EXPECT_EQ(c.avatar.size, 0.8);
             EXPECT_EQ(c.avatar.min_size, 0.2);
             EXPECT_EQ(c.layout.bubble_scale, 0.7);
             EXPECT_EQ(c.layout.bubble_text_size, 12);
             EXPECT_TRUE(c.onboarding.help_done);
             EXPECT_EQ(c.version, 11u);
         } },
        { "v11 is not migrated", "version: 11\nlayout:\n  bubble_scale: 1.2\n  bubble_text_size: 20\n", [](AppConfig const& c) {
             // The same bubble values as in the version 10 row are kept here, which shows that the
             // migration changed them there and not the bounds.
             EXPECT_EQ(c.layout.bubble_scale, 1.2);
             EXPECT_EQ(c.layout.bubble_text_size, 20);
         } },
        { "no version is not migrated", "avatar:\n  size: 0.72\n", [](AppConfig const& c) {
             // A missing version takes the default, 11, so the file counts as current and keeps
             // the 0.72 that a version 10 file loses.
             EXPECT_EQ(c.avatar.size, 0.72);
             EXPECT_EQ(c.version, 11u);
         } },
        { "v12 keeps its version", "version: 12\nonboarding:\n  help_done: true\n", [](AppConfig const& c) {
             // A version above 11 is neither lowered nor migrated.
             EXPECT_EQ(c.version, 12u);
             EXPECT_TRUE(c.onboarding.help_done);
         } },
    });
}

// These texts carry no version, so no migration runs and the changes come from normalisation
// alone. An id is replaced when it is blank or exactly "default", but otherwise keeps its case and
// blanks. Out of range numbers go to the nearest bound, as 40 to 28, and non-finite ones to a
// default, as .nan to 0.8; the last two rows name fields that get neither treatment.
TEST(ConfigFile, every_load_normalises_texts_and_bounds)
{
    run_cases({
        { "blank active id", "avatar:\n  active_id: '   '\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.active_id, "ruruka"); } },
        { "default active id", "avatar:\n  active_id: default\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.active_id, "ruruka"); } },
        { "Default stays", "avatar:\n  active_id: Default\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.active_id, "Default"); } },
        { "untrimmed id stays", "avatar:\n  active_id: ' dobu'\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.active_id, " dobu"); } },
        { "facing with a blank", "avatar:\n  base_facing: ' left'\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.base_facing, "right"); } },
        { "facing in capitals", "avatar:\n  base_facing: LEFT\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.base_facing, "left"); } },
        { "skin", "play:\n  collectible_skin: Spark\n", [](AppConfig const& c) { EXPECT_EQ(c.play.collectible_skin, "spark"); } },
        { "unknown skin", "play:\n  collectible_skin: gem\n", [](AppConfig const& c) { EXPECT_EQ(c.play.collectible_skin, "coin"); } },
        { "appearance", "preferences:\n  appearance: ' Light '\n", [](AppConfig const& c) { EXPECT_EQ(c.preferences.appearance, "light"); } },
        { "language zh_TW", "preferences:\n  language: zh_TW\n", [](AppConfig const& c) { EXPECT_EQ(c.preferences.language, "zh-CN"); } },
        { "language fr", "preferences:\n  language: fr\n", [](AppConfig const& c) { EXPECT_EQ(c.preferences.language, "en-US"); } },
        { "size nan", "avatar:\n  size: .nan\n", [](AppConfig const& c) { EXPECT_EQ(c.avatar.size, 0.8); } },
        { "bubble scale inf", "layout:\n  bubble_scale: .inf\n", [](AppConfig const& c) { EXPECT_EQ(c.layout.bubble_scale, 0.7); } },
        { "bubble text 40", "layout:\n  bubble_text_size: 40\n", [](AppConfig const& c) { EXPECT_EQ(c.layout.bubble_text_size, 28); } },
        { "liveliness is not clamped on load", "behavior:\n  liveliness: 3\n", [](AppConfig const& c) { EXPECT_EQ(c.behavior.liveliness, 3); } },
        { "other floats keep non-finite values", "motion:\n  jump_velocity_y: .nan\n", [](AppConfig const& c) { EXPECT_TRUE(std::isnan(c.motion.jump_velocity_y)); } },
    });
}

// The pages keep the avatar's size bounds by the same rows.
TEST(ConfigFile, avatar_size_bounds_follow_the_shared_table)
{
    std::ifstream file(test::fixtures_dir() / "shared" / "avatar_sizes.json");
    auto const table = Json::parse(file);
    // Guards against a table that lost its rows: the loop below would then pass without checking
    // anything.
    ASSERT_GT(table.at("cases").size(), 5u);
    for (auto const& row : table.at("cases")) {
        SCOPED_TRACE(row.dump());
        AppConfig config;
        auto const& given = row.at("given");
        // A row may leave out a key; value() then returns the default already in config, so such a
        // row tests the given numbers against the default bounds.
        config.avatar.min_size = given.value("min_size", config.avatar.min_size);
        config.avatar.max_size = given.value("max_size", config.avatar.max_size);
        config.avatar.size = given.value("size", config.avatar.size);
        normalize_config(config);
        // All three results must be present in a row, since at() throws on an absent key.
        auto const& kept = row.at("kept");
        EXPECT_EQ(config.avatar.min_size, kept.at("min_size").get<double>());
        EXPECT_EQ(config.avatar.max_size, kept.at("max_size").get<double>());
        EXPECT_EQ(config.avatar.size, kept.at("size").get<double>());
    }
}

// The texts fail for different reasons: a tab as indentation, no content, comments only, two
// documents, a repeated section. An empty file is therefore an error and is not filled with
// defaults as a missing file is.
TEST(ConfigFile, a_file_that_does_not_parse_fails_and_is_never_overwritten)
{
    char const* broken[] = {
        "avatar:\n\tsize: 1\n",
        "",
        "# only comments\n",
        "version: 11\n---\nversion: 11\n",
        "avatar:\n  size: 1\navatar:\n  size: 2\n",
    };
    for (auto const* yaml : broken) {
        TempDir dir;
        auto loaded = load_text(dir, yaml);
        ASSERT_FALSE(loaded.ok()) << yaml;
        EXPECT_TRUE(loaded.error().starts_with("config.yaml 解析失败: ")) << loaded.error();
        EXPECT_EQ(read_back(dir.path() / "config.yaml"), yaml);
    }
}

// The encoding is refused while reading, before the YAML parser has its turn, hence no parse
// prefix. The bytes FF and FE never occur in valid UTF-8.
TEST(ConfigFile, a_file_that_is_not_utf8_fails_without_the_parse_prefix)
{
    TempDir dir;
    auto loaded = load_text(dir, "avatar:\n  active_id: \xff\xfe\n");
    ASSERT_FALSE(loaded.ok());
    EXPECT_FALSE(loaded.error().starts_with("config.yaml 解析失败"));
    EXPECT_NE(loaded.error().find("UTF-8"), std::string::npos);
}

TEST(ConfigFile, a_folder_in_place_of_the_file_is_an_error_and_stays)
{
    TempDir dir;
    auto path = dir.path() / "config.yaml";
    std::filesystem::create_directory(path);
    // Makes a replacement visible: had the folder been removed and created again, this child would
    // be gone.
    std::filesystem::create_directory(path / "keep");
    auto loaded = load_config_file(path, no_environment);
    EXPECT_FALSE(loaded.ok());
    EXPECT_TRUE(std::filesystem::is_directory(path / "keep"));
}

// The file is generated from the record alone, so whatever has no field in it, such as a comment
// or an unknown key, is lost on a write.
TEST(ConfigFile, writing_replaces_the_whole_file_and_drops_user_comments)
{
    TempDir dir;
    auto path = dir.path() / "config.yaml";
    ASSERT_TRUE(write_file_atomically(path, "# my note\nbehavior:\n  liveliness: 0.9\nunknown: 1\n").ok());
    auto loaded = load_config_file(path, no_environment);
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(write_config(path, *loaded).ok());
    auto text = read_back(path);
    EXPECT_EQ(text.find("my note"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_NE(text.find("  liveliness: 0.9\n"), std::string::npos);
    // Nothing but config.yaml is left in the folder (no temporary files).
    std::size_t files = 0;
    // directory_iterator leaves out only the dot and dot-dot entries, so a leftover with a hidden
    // name would be counted too.
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(ConfigFile, normalisers_follow_their_own_trimming_and_case_rules)
{
    EXPECT_EQ(normalize_language("  ZH-hant "), "zh-CN");
    // The hex escape ends at z, which is no hex digit, so the text is the three bytes E3 80 80
    // followed by zh.
    EXPECT_EQ(normalize_language("\xE3\x80\x80zh"), "zh-CN"); // ideographic space is trimmed
    EXPECT_EQ(normalize_language(""), "en-US");
    // The separator is not dropped before the comparison, so z_h does not count as zh.
    EXPECT_EQ(normalize_language("z_h"), "en-US");
    EXPECT_EQ(normalize_appearance("LIGHT"), "light");
    // The whole word has to match; a longer word that starts with light falls back to dark.
    EXPECT_EQ(normalize_appearance("lights"), "dark");
    EXPECT_EQ(normalize_avatar_base_facing("Left"), "left");
    // Facing and skin ignore case but are not trimmed, unlike language and appearance, so one
    // stray blank gives the fallback.
    EXPECT_EQ(normalize_avatar_base_facing("left "), "right");
    EXPECT_EQ(normalize_play_collectible_skin("BELL"), "bell");
    EXPECT_EQ(normalize_play_collectible_skin(" bell"), "coin");
}

TEST(ConfigFile, a_linked_file_is_read_and_written_through_its_link)
{
    TempDir dir;
    auto target = dir.path() / "dotfiles" / "mirevan.yaml";
    std::filesystem::create_directories(target.parent_path());
    ASSERT_TRUE(write_file_atomically(target, "behavior:\n  liveliness: 0.9\n").ok());
    auto path = dir.path() / "config.yaml";
    std::filesystem::create_symlink(target, path);

    auto loaded = load_config_file(path, no_environment);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->behavior.liveliness, 0.9);
    loaded->behavior.liveliness = 0.1;
    ASSERT_TRUE(write_config(path, *loaded).ok());
    // The write has to follow the link first. Renaming a new file onto path itself would turn the
    // link into a plain file and leave the target at 0.9.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_NE(read_back(target).find("  liveliness: 0.1\n"), std::string::npos);
}

TEST(ConfigFile, a_dangling_link_or_a_fifo_is_reported_and_never_replaced)
{
    {
        TempDir dir;
        auto path = dir.path() / "config.yaml";
        // std::filesystem::exists follows links and answers false here, so a check by exists alone
        // would take this for a missing file and create the defaults.
        std::filesystem::create_symlink(dir.path() / "gone.yaml", path);
        auto loaded = load_config_file(path, no_environment);
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().find("symbolic link to a missing file"), std::string::npos) << loaded.error();
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        // Nothing may be created through the link either, which opening path for writing with
        // creation would do.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone.yaml"));
        EXPECT_FALSE(write_config(path, AppConfig {}).ok());
        EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
    {
        TempDir dir;
        auto path = dir.path() / "config.yaml";
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Never opened for a blocking read: the load answers at once.
        auto loaded = load_config_file(path, no_environment);
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().find("not a regular file"), std::string::npos) << loaded.error();
        // Writing must refuse too: a rename would replace the FIFO, and a blocking open for
        // writing would wait for a reader.
        EXPECT_FALSE(write_config(path, AppConfig {}).ok());
        EXPECT_TRUE(std::filesystem::is_fifo(path));
    }
}

// Through a link, config.yaml can be any file, and text without a colon parses as one YAML string.
// For such a top-level value the error gives only the type, while for a field it quotes the text,
// as in string "big".
TEST(ConfigFile, errors_about_an_unexpected_file_never_quote_it)
{
    TempDir dir;
    auto other = dir.path() / "notes.txt";
    ASSERT_TRUE(write_file_atomically(other, "secret-token-123 and more\n").ok());
    auto path = dir.path() / "config.yaml";
    std::filesystem::create_symlink(other, path);
    auto loaded = load_config_file(path, no_environment);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().starts_with("config.yaml 解析失败: invalid type: string, expected")) << loaded.error();
    EXPECT_EQ(loaded.error().find("secret"), std::string::npos) << loaded.error();
}

TEST(ConfigFile, read_errors_are_the_system_text_alone)
{
    TempDir dir;
    auto loaded = load_text(dir, "avatar:\n  active_id: \xff\xfe\n");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");
    auto folder_in_place = dir.path() / "nested" / "config.yaml";
    // Creates config.yaml itself as a folder, so the read fails in the system call and not in the
    // decoding. The message must not contain the temporary path.
    std::filesystem::create_directories(folder_in_place);
    loaded = load_config_file(folder_in_place, no_environment);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().find(dir.path().string()), std::string::npos) << loaded.error();
}

TEST(ConfigFile, an_oversized_file_is_refused_before_it_is_read_and_kept)
{
    // Valid YAML: a comment pads the file past the cap.
    auto padded = [](std::size_t size) {
        std::string yaml = "version: 11\n# ";
        // Subtracts the 14 bytes already present and the final newline, so the result has exactly
        // size bytes. A size below 15 would wrap around, as the arithmetic is unsigned.
        yaml.append(size - yaml.size() - 1, 'x');
        yaml += "\n";
        return yaml;
    };
    TempDir dir;
    auto path = dir.path() / "config.yaml";
    // One byte over the cap is the smallest size that is refused; the cap itself is still
    // accepted, as checked at the end.
    auto oversized = padded(config_file_max_bytes + 1);
    ASSERT_TRUE(write_file_atomically(path, oversized).ok());
    auto loaded = read_config_file(path, no_environment);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "config.yaml is too large (" + std::to_string(config_file_max_bytes + 1)
            + " bytes; a configuration holds at most 1 MiB): it was left as it is, move it away or make it smaller");
    EXPECT_EQ(read_back(path), oversized);

    // At the cap it is read as any other file.
    ASSERT_TRUE(write_file_atomically(path, padded(config_file_max_bytes)).ok());
    auto at_cap = read_config_file(path, no_environment);
    ASSERT_TRUE(at_cap.ok()) << at_cap.error();
}
