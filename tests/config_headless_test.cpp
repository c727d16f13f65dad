// The configuration commands through the real program's headless runner,
// with a temporary data folder.

#include "core/app_info.hpp"
#include "core/files.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mirevan;
using mirevan::test::run_headless;
using mirevan::test::TempDir;

namespace {

std::filesystem::path data_dir_of(TempDir const& home) { return home.path() / std::string(bundle_identifier); }

// Runs the program with file writes limited to a few bytes, which makes
// every write fail even for root (permission bits do not stop root).
mirevan::test::HeadlessRun run_with_tiny_file_limit(std::filesystem::path const& home, std::string const& command, std::string const& args)
{
    rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Past the limit a write fails with EFBIG instead of killing the process;
    // the ignored signal and the limit are inherited by the child.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old_limit;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto run = run_headless(home, command, args);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    return run;
}

}

TEST(ConfigHeadless, get_config_creates_the_file_with_its_header_and_version)
{
    TempDir home;
    auto run = run_headless(home.path(), "get_config");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto result = run.result();
    EXPECT_EQ(result["version"], 11);
    EXPECT_TRUE(run.events().empty());
    auto text = read_file(data_dir_of(home) / "config.yaml");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_TRUE(text->starts_with("# Mirevan config\n# Edit this file while Mirevan is closed, then reopen the app.\nversion: 11\n")) << *text;
}

TEST(ConfigHeadless, set_avatar_size_clamps_and_announces_once)
{
    TempDir home;
    auto run = run_headless(home.path(), "set_avatar_size", R"({"size":9})");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto result = run.result();
    EXPECT_EQ(result["avatar"]["size"], 4.0);
    auto events = run.events();
    ASSERT_EQ(events.size(), 1u) << run.err;
    EXPECT_EQ(events[0].first, "pal-config-changed");
    // One short line, not the whole configuration.
    EXPECT_EQ(events[0].second, "(" + std::to_string(result.size()) + " fields)");
}

namespace {

// Stores liveliness 0.25, then runs a setter whose write must fail, and
// checks that it answers an error, announces nothing and keeps the file.
void expect_failed_write_keeps_file(TempDir const& home, std::function<mirevan::test::HeadlessRun()> const& failing_run)
{
    ASSERT_EQ(run_headless(home.path(), "set_liveliness", R"({"liveliness":0.25})").exit_code, 0);
    auto path = data_dir_of(home) / "config.yaml";
    auto before = read_file(path).value();
    auto run = failing_run();
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_FALSE(run.err.empty());
    EXPECT_TRUE(run.events().empty()) << run.err;
    EXPECT_EQ(read_file(path).value(), before);
}

}

TEST(ConfigHeadless, a_setter_whose_write_fails_emits_nothing_and_keeps_the_file)
{
    TempDir home;
    expect_failed_write_keeps_file(home, [&] { return run_with_tiny_file_limit(home.path(), "set_liveliness", R"({"liveliness":0.75})"); });
}

TEST(ConfigHeadless, a_read_only_data_folder_makes_a_setter_fail_and_keeps_the_file)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits; the file size limit test covers the failed write";
    TempDir home;
    expect_failed_write_keeps_file(home, [&] {
        ::chmod(data_dir_of(home).c_str(), 0555);
        auto run = run_headless(home.path(), "set_liveliness", R"({"liveliness":0.75})");
        ::chmod(data_dir_of(home).c_str(), 0755);
        return run;
    });
}

TEST(ConfigHeadless, a_broken_file_is_reported_and_kept)
{
    TempDir home;
    ASSERT_TRUE(ensure_directory(data_dir_of(home)).ok());
    auto path = data_dir_of(home) / "config.yaml";
    ASSERT_TRUE(write_file_atomically(path, "version: 11\nversion: 12\n").ok());
    auto run = run_headless(home.path(), "set_appearance", R"({"appearance":"light"})");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("config.yaml 解析失败: duplicate field `version`"), std::string::npos) << run.err;
    EXPECT_TRUE(run.events().empty());
    EXPECT_EQ(read_file(path).value(), "version: 11\nversion: 12\n");
}

namespace {

// A data folder holding config.yaml exactly as the program writes it, with
// liveliness 0.25.
std::filesystem::path stored_config(TempDir const& home)
{
    EXPECT_EQ(run_headless(home.path(), "set_liveliness", R"({"liveliness":0.25})").exit_code, 0);
    return data_dir_of(home) / "config.yaml";
}

}

TEST(ConfigHeadless, get_config_reads_without_writing_and_a_failed_repair_only_warns)
{
    // A stored file in its written form: get_config needs no write at all,
    // so a folder where nothing can be written still gives the stored value.
    TempDir home;
    auto path = stored_config(home);
    auto stored = read_file(path).value();
    auto run = run_with_tiny_file_limit(home.path(), "get_config", "{}");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.result()["behavior"]["liveliness"], 0.25);
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;

    // A file that needs a migration: the migrated record is answered even
    // though writing it back fails; the failure is a warning.
    ASSERT_TRUE(write_file_atomically(path, "version: 10\nlayout:\n  bubble_scale: 1.2\n").ok());
    run = run_with_tiny_file_limit(home.path(), "get_config", "{}");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.result()["version"], 11);
    EXPECT_EQ(run.result()["layout"]["bubble_scale"], 0.7);
    EXPECT_NE(run.err.find("warning: config.yaml could not be updated: "), std::string::npos) << run.err;
    EXPECT_EQ(read_file(path).value(), "version: 10\nlayout:\n  bubble_scale: 1.2\n");
}

TEST(ConfigHeadless, a_read_only_data_folder_still_gives_the_stored_configuration)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits; the file size limit test covers the failed write";
    TempDir home;
    stored_config(home);
    ::chmod(data_dir_of(home).c_str(), 0555);
    auto run = run_headless(home.path(), "get_config");
    ::chmod(data_dir_of(home).c_str(), 0755);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.result()["behavior"]["liveliness"], 0.25);
}

TEST(ConfigHeadless, a_setter_waits_for_another_process_holding_the_configuration_lock)
{
    TempDir home;
    auto path = stored_config(home);
    auto before = read_file(path).value();

    // This test plays the other process: it holds the lock while it changes
    // the file, and the setter started meanwhile must build on that change.
    auto acquired = FileLock::acquire(data_dir_of(home) / ".config.yaml.lock");
    ASSERT_TRUE(acquired.ok()) << acquired.error();
    std::optional<FileLock> lock(std::move(acquired).value());
    mirevan::test::HeadlessRun setter;
    std::thread runner([&] { setter = run_headless(home.path(), "set_appearance", R"({"appearance":"light"})"); });
    // Long enough for an unlocked setter to start and write (it takes a few
    // tens of milliseconds); a locked one must not touch the file.
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_file(path).value(), before) << "the setter wrote while the lock was held";
    }
    auto text = before;
    auto at = text.find("liveliness: 0.25");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 16, "liveliness: 0.75");
    ASSERT_TRUE(write_file_atomically(path, text).ok());
    lock.reset();
    runner.join();

    ASSERT_EQ(setter.exit_code, 0) << setter.err;
    EXPECT_EQ(setter.result()["behavior"]["liveliness"], 0.75);
    EXPECT_EQ(setter.result()["preferences"]["appearance"], "light");
}

TEST(ConfigHeadless, setters_in_two_processes_keep_both_changes)
{
    for (int round = 0; round < 5; ++round) {
        TempDir home;
        stored_config(home);
        mirevan::test::HeadlessRun first;
        mirevan::test::HeadlessRun second;
        std::thread a([&] { first = run_headless(home.path(), "set_appearance", R"({"appearance":"light"})"); });
        std::thread b([&] { second = run_headless(home.path(), "set_language", R"({"language":"zh-CN"})"); });
        a.join();
        b.join();
        ASSERT_EQ(first.exit_code, 0) << first.err;
        ASSERT_EQ(second.exit_code, 0) << second.err;
        auto final_config = run_headless(home.path(), "get_config").result();
        EXPECT_EQ(final_config["preferences"]["appearance"], "light") << "round " << round;
        EXPECT_EQ(final_config["preferences"]["language"], "zh-CN") << "round " << round;
        EXPECT_EQ(final_config["behavior"]["liveliness"], 0.25) << "round " << round;
    }
}
