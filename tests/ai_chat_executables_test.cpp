/*
 * Checks how a provider's Binary Path setting, or PATH when none is set, becomes an executable
 * path, and which setup text the user gets when it does not. The tests build small trees of fake
 * tools in a temporary folder, point PATH (and once HOME) at them, and compare the resolved path
 * or the complete message. Expected messages share `heading_tail`, and failures are read through
 * `error_of`. PATH, HOME and the working folder belong to the whole process, so the tests that
 * change the working folder put it back themselves.
 */
#include "ai_chat/executables.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Sits between the Problem line and the lines that differ by case. It starts with the blank line
// after the problem and ends in a newline, so expected texts append their next line straight to
// it.
std::string const heading_tail = "\n\nHow to fix:\n1. Open Mirevan Help and read the \"Configure AI Runtime\" page.\n2. Open Settings > AI Chat and update Binary Path.\n";

// Writes a one-line shell script, creating its folders first, and sets the mode afterwards because
// the lookup depends on the executable bit. A test that needs a file the lookup must pass over
// gives 0644.
fs::path make_file(fs::path const& path, mode_t mode = 0755)
{
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(write_file_atomically(path, "#!/bin/sh\n").ok());
    ::chmod(path.c_str(), mode);
    return path;
}

// Passing std::nullopt means no Binary Path is set, which is a different input from an empty or
// blank string.
ProviderConfig with_binary(std::optional<std::string> binary)
{
    ProviderConfig config;
    config.external_binary = std::move(binary);
    return config;
}

// Expects resolution to fail. On an unexpected success it returns an empty string, so the caller's
// comparison fails too and error() is not called on a result that holds a path.
std::string error_of(AiProvider provider, ProviderConfig const& config)
{
    auto path = configured_external_binary_path(provider, config);
    EXPECT_FALSE(path.ok());
    return path.ok() ? std::string() : path.error();
}

}

TEST(AiChatSetupMessages, empty_vantorix_path_gives_the_exact_block)
{
    // Two spaces count as empty: the value is trimmed before it is judged, and the block shows
    // `<empty>` in place of the blanks.
    EXPECT_EQ(error_of(AiProvider::Vantorix, with_binary("  ")),
        "AI Agent setup problem.\nProvider: Vantorix\nProblem: Binary Path is empty." + heading_tail
            + "Current value: <empty>\nFor Vantorix, set Binary Path to the Vantorix folder that contains `vantorix` or `vantorix-launcher`. "
              "After saving the path, fully quit and restart Mirevan before chatting.");
}

TEST(AiChatSetupMessages, missing_command_on_path_names_the_default_command_and_the_path_entries)
{
    TempDir dir;
    // The hint is taken from the function itself, so these cases check where it stands in the
    // block and not its wording.
    auto const hint = provider_setup_hint(AiProvider::Opencode);
    struct Case {
        char const* name;
        std::optional<std::string> path;
        std::string path_line;
    };
    auto const d = dir.path().string();
    // Entries are the pieces between colons, empty ones included. `/a:/b::/d:/e:/f:/g` splits into
    // 7, with the empty third piece shown as nothing between two bars; the first five are listed
    // and `...` stands for the other two. Five entries are listed in full. A PATH set to empty
    // text counts as 1 entry, while an unset one gets its own sentence.
    Case const cases[] = {
        { "unset", std::nullopt, "PATH search: PATH is empty or unavailable." },
        { "empty text is one entry", "", "PATH search: checked 1 entry: " },
        { "one entry", d, "PATH search: checked 1 entry: " + d },
        { "five entries", "/a:/b:/c:/d:" + d, "PATH search: checked 5 entries: /a | /b | /c | /d | " + d },
        { "seven entries", "/a:/b::/d:/e:/f:/g", "PATH search: checked 7 entries: /a | /b |  | /d | /e | ..." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(error_of(AiProvider::Opencode, with_binary(std::nullopt)),
            "AI Agent setup problem.\nProvider: OpenCode\nProblem: PATH could not find the `opencode` command." + heading_tail
                + "Current value: opencode\nResolved path: opencode\n" + c.path_line + "\n" + hint);
    }

    ScopedEnv path("PATH", d);
    // The Problem line names the provider's default command, `claude`, even though another was
    // configured; the trimmed configured name appears under Current value and Resolved path.
    EXPECT_EQ(error_of(AiProvider::ClaudeCode, with_binary(" claude-beta ")),
        "AI Agent setup problem.\nProvider: Claude Code\nProblem: PATH could not find the `claude` command." + heading_tail
            + "Current value: claude-beta\nResolved path: claude-beta\nPATH search: checked 1 entry: " + d + "\n"
            + provider_setup_hint(AiProvider::ClaudeCode));
}

TEST(AiChatSetupMessages, other_blocks_have_their_fixed_lines)
{
    EXPECT_EQ(runtime_launch_failed_error(AiProvider::Codex, "/opt/codex", "Permission denied"),
        "AI Agent setup problem.\nProvider: Codex\nProblem: Runtime process could not be started." + heading_tail
            + "Binary: /opt/codex\nSystem error: Permission denied\nCheck that the file is executable and can start from a terminal.\n"
              "For Codex CLI, leave Binary Path empty to use `codex` from PATH, or set an absolute executable path. Mirevan runs `codex exec` "
              "in read-only mode from an isolated app data directory.");
    // With no configured value the block says `bundled runtime` and still gives the path that was
    // tried.
    EXPECT_EQ(runtime_binary_not_file_error(AiProvider::Hermes, std::nullopt, "/res/sidecars/hermes"),
        "AI Agent setup problem.\nProvider: Hermes\nProblem: Binary Path does not point to an existing executable file." + heading_tail
            + "Current value: bundled runtime\nResolved path: /res/sidecars/hermes\n" + provider_setup_hint(AiProvider::Hermes));
    auto desktop = provider_setup_hint(AiProvider::CodexDesktop);
    // A Linux user has no Codex app, PowerShell or codex.exe: the hint says what they have.
    EXPECT_TRUE(desktop.starts_with("For Codex Desktop, leave Binary Path empty to auto-detect the bundled CLI. On Linux it uses `codex` from PATH."));
    EXPECT_NE(desktop.find("in a terminal run: npm install -g @openai/codex \u2014 then restart Mirevan"), std::string::npos);
    EXPECT_TRUE(desktop.ends_with("(or run `which codex` and set Binary Path to that file)."));
    // Each foreign word is looked for separately and streamed into the failure, so a failing run
    // names the word that slipped in.
    for (auto const* foreign : { "macOS", "Windows", "PowerShell", ".exe", "where codex" })
        EXPECT_EQ(desktop.find(foreign), std::string::npos) << foreign;
}

TEST(AiChatExecutables, binary_path_values_resolve_to_files_folders_and_bundles)
{
    TempDir dir;
    auto const root = dir.path();
    auto tool = make_file(root / "bin" / "tool");
    auto both = root / "vantorix-both";
    make_file(both / "vantorix");
    // This folder holds both names, so the expectation below fixes which one wins: the launcher.
    auto launcher = make_file(both / "vantorix-launcher");
    auto app_tool = make_file(root / "Codex.app" / "Contents" / "Resources" / "codex");
    // Here the launcher is the sole candidate, so a folder without the plain `codex` name must
    // still resolve.
    auto only_launcher = make_file(root / "desk" / "codex-launcher");
    ScopedEnv path("PATH", (root / "bin").string());

    EXPECT_EQ(*configured_external_binary_path(AiProvider::Opencode, with_binary("  " + tool.string() + "  ")), tool);
    EXPECT_EQ(*configured_external_binary_path(AiProvider::Vantorix, with_binary(both.string())), launcher);
    EXPECT_EQ(*configured_external_binary_path(AiProvider::CodexDesktop, with_binary((root / "Codex.app").string())), app_tool);
    EXPECT_EQ(*configured_external_binary_path(AiProvider::CodexDesktop, with_binary((root / "desk").string())), only_launcher);
    // A bare name is searched for on PATH as written, whatever the provider's default command is:
    // `tool` is found for a provider whose default is `codex`.
    EXPECT_EQ(*configured_external_binary_path(AiProvider::Codex, with_binary("tool")), tool);

    auto empty_folder = root / "empty";
    fs::create_directories(empty_folder);
    // A folder without a candidate is reported with the plain `vantorix` name as the resolved
    // path, although the launcher is preferred when both exist.
    EXPECT_EQ(error_of(AiProvider::Vantorix, with_binary(empty_folder.string())),
        "AI Agent setup problem.\nProvider: Vantorix\nProblem: Binary Path does not point to an existing executable file." + heading_tail
            + "Current value: " + empty_folder.string() + "\nResolved path: " + (empty_folder / "vantorix").string() + "\n"
            + provider_setup_hint(AiProvider::Vantorix));
}

TEST(AiChatExecutables, relative_paths_with_folders_use_the_working_folder_and_bare_names_never_do)
{
    TempDir dir;
    make_file(dir.path() / "sub" / "tool");
    make_file(dir.path() / "claude");
    // Both lookups run before the working folder is restored and the ASSERTs come after, since a
    // failed ASSERT returns at once and would leave later tests in the temporary folder.
    auto const old_cwd = fs::current_path();
    fs::current_path(dir.path());
    ScopedEnv path("PATH", "/nonexistent");
    auto relative = configured_external_binary_path(AiProvider::ClaudeCode, with_binary("sub/tool"));
    // A bare name is looked up on PATH only, never in the current folder.
    auto bare = configured_external_binary_path(AiProvider::ClaudeCode, with_binary("claude"));
    fs::current_path(old_cwd);
    ASSERT_TRUE(relative.ok());
    // The result stays relative, as configured; it is not made absolute.
    EXPECT_EQ(*relative, fs::path("sub/tool"));
    ASSERT_FALSE(bare.ok());
    EXPECT_NE(bare.error().find("PATH could not find the `claude` command."), std::string::npos);
}

TEST(AiChatExecutables, path_lookup_skips_empty_relative_and_non_executable_entries)
{
    TempDir dir;
    auto const root = dir.path();
    // Each decoy breaks one rule: this file lacks the executable bit, `folder/codex` is a
    // directory, and `rel/codex` is reached through a relative entry.
    make_file(root / "plain" / "codex", 0644);
    auto good = make_file(root / "good" / "codex");
    fs::create_directories(root / "folder" / "codex");
    make_file(root / "rel" / "codex");
    auto const old_cwd = fs::current_path();
    fs::current_path(root);
    // An empty PATH entry traditionally means the current folder, so this executable would be
    // found through the leading colon if empty entries were not skipped.
    make_file(root / "codex");
    {
        // The good folder stands last, so the search has to pass over the four other entries to
        // reach it.
        ScopedEnv path("PATH", ":rel:" + (root / "plain").string() + ":" + (root / "folder").string() + ":" + (root / "good").string());
        EXPECT_EQ(which_executable(" codex "), good);
    }
    {
        // Both entries would lead to a real executable from this working folder, yet nothing may
        // be found.
        ScopedEnv path("PATH", ":rel");
        EXPECT_FALSE(which_executable("codex"));
    }
    fs::current_path(old_cwd);
    EXPECT_FALSE(which_executable("   "));
    // An absolute path is checked directly and gives nothing when no such file exists.
    EXPECT_EQ(which_executable(good.string()), good);
    EXPECT_FALSE(which_executable((root / "none" / "codex").string()));
}

TEST(AiChatExecutables, bare_command_test)
{
    struct Case {
        char const* value;
        bool lookup;
    };
    // A slash, backslash or colon makes the value a path and not a command name, also on a system
    // where `c:claude` could be a file name. Surrounding blanks are ignored, but blanks alone are
    // no command.
    Case const cases[] = { { "claude", true }, { "  claude  ", true }, { "", false }, { "  ", false }, { "bin/claude", false },
        { "/usr/bin/claude", false }, { "c:claude", false }, { "a\\b", false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_path_lookup_request(c.value), c.lookup);
    }
}

TEST(AiChatProbe, reports_custom_found_and_missing_executables)
{
    TempDir dir;
    auto tool = make_file(dir.path() / "bin" / "opencode");
    ScopedEnv path("PATH", (dir.path() / "bin").string());
    // HOME points into the temporary folder so that the per-user bundle location is a known path
    // with nothing in it.
    ScopedEnv home("HOME", dir.path().string());

    // A configured value is the sole place checked: the blanks are cut, and a missing file is
    // reported as `custom` with the path that was tried, without falling back to PATH.
    auto custom = probe_ai_chat_provider(AiProvider::Codex, " /no/such/codex ");
    EXPECT_EQ(dump_json(custom), R"({"found":false,"source":"custom","resolvedPath":"/no/such/codex","checked":["/no/such/codex"]})");

    auto folder = probe_ai_chat_provider(AiProvider::Opencode, (dir.path() / "bin").string());
    EXPECT_EQ(folder["found"], true);
    EXPECT_EQ(folder["resolvedPath"], tool.string());

    auto automatic = probe_ai_chat_provider(AiProvider::Opencode, std::nullopt);
    EXPECT_EQ(dump_json(automatic), R"({"found":true,"source":"auto","resolvedPath":")" + tool.string() + R"(","checked":[")" + tool.string() + R"("]})");

    auto vantorix = probe_ai_chat_provider(AiProvider::Vantorix, std::nullopt);
    // With nothing found, `checked` names the command since there is no file to show. The `x`
    // delimiter is needed because the text contains `)"`, which would end a plain raw string.
    EXPECT_EQ(dump_json(vantorix), R"x({"found":false,"source":"none","resolvedPath":null,"checked":["vantorix (on PATH)"]})x");

    // An empty setting counts as unset here, so both bundle locations are listed before the PATH
    // lookup.
    auto desktop = probe_ai_chat_provider(AiProvider::CodexDesktop, "");
    EXPECT_EQ(desktop["checked"], Json::array({ "/Applications/Codex.app/Contents/Resources/codex",
                                      (dir.path() / "Applications/Codex.app/Contents/Resources/codex").string(), "codex (on PATH)" }));

    // Must run before `codex` is added to the bin folder below, because PATH is the last resort
    // and would make the lookup succeed. The Checked line lists just the two bundle locations.
    EXPECT_EQ(error_of(AiProvider::CodexDesktop, with_binary(std::nullopt)),
        "AI Agent setup problem.\nProvider: Codex Desktop\nProblem: Codex Desktop bundled CLI was not found." + heading_tail
            + "Current value: <empty>\nChecked: /Applications/Codex.app/Contents/Resources/codex | " + dir.path().string()
            + "/Applications/Codex.app/Contents/Resources/codex\nInstall Codex Desktop, or set Binary Path to Codex.app / the bundled codex "
              "executable.\n"
            + provider_setup_hint(AiProvider::CodexDesktop));

    make_file(dir.path() / "bin" / "codex");
    EXPECT_EQ(*configured_external_binary_path(AiProvider::CodexDesktop, with_binary(std::nullopt)), dir.path() / "bin" / "codex");
}
