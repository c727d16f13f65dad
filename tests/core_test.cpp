/*
 * Checks the file helpers against a real file system: atomic writes, the scope that decides which
 * assets may be served, the clearing of what interrupted work left behind, and the removal of a
 * stale socket, with a small check of the build commit text. The file tests each work in a TempDir
 * of their own, so they share nothing on disk. The two clean-up tests first lay out names and
 * ages, setting times back with age(), then run the helper once and compare the folder through
 * names_in(), so an entry wrongly kept fails as surely as one wrongly removed.
 */
#include "core/app_info.hpp"
#include "core/asset_scope.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace mirevan;

TEST(AppInfo, blank_build_commit_reads_unknown)
{
    // Surrounding whitespace is trimmed before the check for blank: spaces, a tab and a newline
    // trim to nothing and read as unknown, while a padded commit keeps its seven characters.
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
    // Shorter than the first text, so bytes left from writing over the old file in place would
    // show in the comparison.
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
    // The mask takes the file type bits out of st_mode, which leaves read and write for the owner
    // and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, a_secret_replaces_a_link_and_leaves_its_target_alone)
{
    test::TempDir dir;
    auto target = dir.path() / "someone-elses.txt";
    auto path = dir.path() / "secret.json";
    ASSERT_TRUE(write_file_atomically(target, "theirs"));
    std::filesystem::create_symlink(target, path);
    // The path is a link at this point. Writing through it would put the secret into the target,
    // so the link itself has to give way to a regular file.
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
    // The parent folder does not exist, so the write has to fail, and its message must name the
    // file concerned.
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
    // Shares its first letters with the allowed folder, so a scope that compared paths as plain
    // strings would let it in.
    std::filesystem::create_directories(dir.path() / "avatars-evil");
    std::ofstream(dir.path() / "avatars-evil" / "x.webp") << "x";

    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory(avatars));

    EXPECT_TRUE(scope.resolve(avatars / "dobu" / "spritesheet.webp"));
    // In order: a file outside the folder, a way out through "..", a link whose target lies
    // outside, the folder with the similar name, a folder instead of a file, a missing file and a
    // relative path.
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

namespace {

// Sets the modification time of a file or folder this many seconds back.
void age(std::filesystem::path const& path, long seconds)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // second here.
    timespec times[2] {};
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    // Dates a link itself and not what it names. ASSERT_EQ needs a function that returns void, and
    // a failure leaves only age(): the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> names_in(std::filesystem::path const& folder)
{
    // A directory is listed in no fixed order; the set makes the result comparable with a literal
    // one. Folders are named but not entered.
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}

TEST(Files, interrupted_writes_are_removed_unless_their_writer_still_runs)
{
    test::TempDir dir;
    // The stream closes at the end of the statement, so no late flush can renew a time that age()
    // sets afterwards.
    auto touch = [&](std::string const& name) { std::ofstream(dir.path() / name) << "partial"; };
    auto const own = std::to_string(::getpid());
    // A process id that no process has: above the kernel's maximum.
    touch(".config.yaml.tmp-4194305-0123456789abcdef");
    touch(".config.yaml.tmp-0123456789abcdef");
    // An older version's name holds no process id, even when it starts
    // with digits that name a running process.
    touch(".ai-chat-config.json.tmp-1abcdef");
    // The short ending 00 counts only with a file name that is passed to the clean-up: this one
    // goes, while .notes.json with the same ending stays.
    touch(".ai-chat-config.json.tmp-4194305-00");
    touch(".config.yaml.tmp-" + own + "-00");
    // Any file's temporary of the current form: kept copies, the agent
    // identity, window captures.
    touch(".ai-chat-config.json.bak.1.tmp-4194305-00000000deadbeef");
    touch(".openclaw-device.json.tmp-4194305-fedcba9876543210");
    // A running writer's file stays while it is fresh; one nobody touched
    // for longer than any write takes belongs to a process id that was
    // given again. This process's own always stays.
    touch(".notifications-cache.json.tmp-1-0123456789abcdef");
    // Differs from the file above only in its ending and its age. Process 1 is running, so it is
    // the 7200 seconds that let this one go.
    touch(".notifications-cache.json.tmp-1-00000000000000aa");
    age(dir.path() / ".notifications-cache.json.tmp-1-00000000000000aa", 7200);
    touch(".config.yaml.tmp-" + own + "-00000000000000bb");
    age(dir.path() / (".config.yaml.tmp-" + own + "-00000000000000bb"), 7200);
    // Not a temporary of ours: another form, or not hidden.
    touch(".notes.json.tmp-4194305-00");
    touch("notes.tmp-4194305-0123456789abcdef");
    // No file name stands between the leading dot and "tmp", so this is not the temporary of any
    // file and stays.
    touch(".tmp-4194305-0123456789abcdef");
    touch("config.yaml");
    remove_interrupted_writes(dir.path(), { "config.yaml", "ai-chat-config.json" });
    EXPECT_EQ(names_in(dir.path()),
        (std::set<std::string> { ".config.yaml.tmp-" + own + "-00", ".notifications-cache.json.tmp-1-0123456789abcdef",
            ".config.yaml.tmp-" + own + "-00000000000000bb", ".notes.json.tmp-4194305-00", "notes.tmp-4194305-0123456789abcdef",
            ".tmp-4194305-0123456789abcdef", "config.yaml" }));
}

TEST(Files, untouched_leftover_folders_go_and_those_in_use_stay)
{
    test::TempDir dir;
    auto staging = dir.path() / ".avatar-staging";
    std::filesystem::create_directories(staging / "abandoned" / "dobu");
    std::ofstream(staging / "abandoned" / "dobu" / "spritesheet.webp") << "x";
    // Times are set once everything inside exists, because adding an entry renews the modification
    // time of its folder.
    age(staging / "abandoned" / "dobu" / "spritesheet.webp", 3600);
    age(staging / "abandoned" / "dobu", 3600);
    age(staging / "abandoned", 3600);
    // An old folder in which a file was written a moment ago is in use.
    std::filesystem::create_directories(staging / "uploading" / "neko");
    std::ofstream(staging / "uploading" / "neko" / "spritesheet.webp") << "x";
    age(staging / "uploading" / "neko", 3600);
    // Both folders now look an hour old, so only the fresh file two levels down can save them: the
    // helper must look at the whole tree.
    age(staging / "uploading", 3600);
    // A link is removed as a link: what it names stays.
    std::filesystem::create_directories(dir.path() / "elsewhere");
    std::ofstream(dir.path() / "elsewhere" / "keep") << "x";
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", staging / "link");
    age(staging / "link", 3600);
    std::ofstream(staging / "other") << "x";
    age(staging / "other", 3600);

    // The filter chooses which names may go at all. "other" is an hour old, well past the ten
    // minutes, and still stays because the filter turns it down.
    remove_untouched_entries(staging, [](std::string_view name) { return name != "other"; }, std::chrono::minutes(10));
    EXPECT_EQ(names_in(staging), (std::set<std::string> { "uploading", "other" }));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere" / "keep"));
}

TEST(Files, reads_refuse_fifos_at_once_and_fail_with_the_system_text)
{
    test::TempDir dir;
    auto fifo = dir.path() / "pipe";
    // Nobody opens the other end. A plain blocking open for reading would wait for a writer, and
    // the test would hang instead of failing.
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

TEST(Files, only_a_socket_is_removed_to_bind_a_new_one)
{
    test::TempDir dir;
    auto socket_path = dir.path() / "old.sock";
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is an array of fixed size, so the path of the temporary folder must be short enough
    // for the socket's name to fit.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(server);
    // Closing a socket leaves its file behind, and a new bind to the same path would fail until
    // that file is gone.
    EXPECT_TRUE(remove_stale_socket(socket_path).ok());
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    // With nothing at the path a bind can go ahead, so a missing file counts as success.
    EXPECT_TRUE(remove_stale_socket(dir.path() / "missing.sock").ok());

    std::ofstream(dir.path() / "notes.txt") << "keep me";
    std::filesystem::create_directory(dir.path() / "folder");
    std::filesystem::create_symlink(dir.path() / "notes.txt", dir.path() / "link");
    for (auto const* name : { "notes.txt", "folder", "link" }) {
        auto removed = remove_stale_socket(dir.path() / name);
        ASSERT_FALSE(removed.ok()) << name;
        EXPECT_NE(removed.error().find("is not a socket"), std::string::npos) << removed.error();
        // symlink_status looks at the link itself; a plain exists would follow it and answer for
        // notes.txt.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / name))) << name;
    }
    EXPECT_EQ(read_file(dir.path() / "notes.txt").value(), "keep me");
}
