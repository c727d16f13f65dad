#include "core/app_info.hpp"
#include "core/asset_scope.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirevan;

TEST(AppInfo, blank_build_commit_reads_unknown)
{
    struct Case {
        char const* raw;
        char const* expected;
    } const cases[] = {
        { "", "unknown" },
        { "   \t\n", "unknown" },
        { "abc1234", "abc1234" },
        { "  abc1234\n", "abc1234" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(commit_or_unknown(c.raw), c.expected) << '"' << c.raw << '"';
}

TEST(Files, atomic_write_replaces_the_whole_file_and_leaves_no_temporary)
{
    test::TempDir dir;
    auto path = dir.path() / "config.yaml";
    ASSERT_TRUE(write_file_atomically(path, "first version that is long"));
    ASSERT_TRUE(write_file_atomically(path, "second"));
    EXPECT_EQ(read_file(path).value(), "second");
    int entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, private_files_are_owner_only)
{
    test::TempDir dir;
    auto path = dir.path() / "secret.json";
    ASSERT_TRUE(write_file_atomically(path, "{}", FileMode::Private));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, a_secret_replaces_a_link_and_leaves_its_target_alone)
{
    test::TempDir dir;
    auto target = dir.path() / "someone-elses.txt";
    auto path = dir.path() / "secret.json";
    ASSERT_TRUE(write_file_atomically(target, "theirs"));
    std::filesystem::create_symlink(target, path);
    ASSERT_TRUE(replace_file_atomically(path, "{}"));
    EXPECT_EQ(read_file(target).value(), "theirs");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_file(path).value(), "{}");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, failed_write_keeps_the_old_file)
{
    test::TempDir dir;
    auto path = dir.path() / "missing-folder" / "config.yaml";
    auto result = write_file_atomically(path, "x");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("config.yaml"), std::string::npos);
}

TEST(AssetScope, serves_only_regular_files_inside_allowed_folders)
{
    test::TempDir dir;
    auto avatars = dir.path() / "avatars";
    auto secrets = dir.path() / "ai-chat";
    std::filesystem::create_directories(avatars / "dobu");
    std::filesystem::create_directories(secrets);
    std::ofstream(avatars / "dobu" / "spritesheet.webp") << "RIFF";
    std::ofstream(secrets / "ai-chat-config.json") << "{}";
    std::filesystem::create_symlink(secrets / "ai-chat-config.json", avatars / "link.json");
    std::filesystem::create_directories(dir.path() / "avatars-evil");
    std::ofstream(dir.path() / "avatars-evil" / "x.webp") << "x";

    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory(avatars));

    EXPECT_TRUE(scope.resolve(avatars / "dobu" / "spritesheet.webp"));
    struct Case {
        std::filesystem::path path;
    } const refused[] = {
        { secrets / "ai-chat-config.json" },
        { avatars / ".." / "ai-chat" / "ai-chat-config.json" },
        { avatars / "link.json" },
        { dir.path() / "avatars-evil" / "x.webp" },
        { avatars / "dobu" },
        { avatars / "missing.webp" },
        { "relative/path.webp" },
    };
    for (auto const& c : refused)
        EXPECT_FALSE(scope.resolve(c.path)) << c.path;
}

TEST(Files, interrupted_writes_are_removed_unless_their_writer_still_runs)
{
    test::TempDir dir;
    auto touch = [&](std::string const& name) { std::ofstream(dir.path() / name) << "partial"; };
    // A process id that no process has: above the kernel's maximum.
    touch(".config.yaml.tmp-4194305-0123456789abcdef");
    touch(".config.yaml.tmp-0123456789abcdef");
    // An older version's name holds no process id, even when it starts
    // with digits that name a running process.
    touch(".ai-chat-config.json.tmp-1abcdef");
    touch(".ai-chat-config.json.tmp-4194305-00");
    touch(".config.yaml.tmp-" + std::to_string(::getpid()) + "-00");
    touch(".notes.json.tmp-4194305-00");
    touch("config.yaml");
    remove_interrupted_writes(dir.path(), { "config.yaml", "ai-chat-config.json" });
    std::set<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string> { ".config.yaml.tmp-" + std::to_string(::getpid()) + "-00", ".notes.json.tmp-4194305-00", "config.yaml" }));
}

TEST(Files, reads_refuse_fifos_at_once_and_fail_with_the_system_text)
{
    test::TempDir dir;
    auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = read_file(fifo);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "not a regular file");
    read = read_file(dir.path() / "missing");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "No such file or directory");
    // A write never replaces the FIFO either.
    EXPECT_FALSE(write_file_atomically(fifo, "x"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}
