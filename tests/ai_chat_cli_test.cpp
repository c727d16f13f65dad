/*
 * Checks the steps around running an AI provider's command-line tool: the prompt and arguments are
 * built, the image is copied into a work folder, the tool's output is capped and turned into an
 * answer, and a failed run becomes a setup message. No tool is started; the functions are called
 * directly with recorded or hand-written output. The steps depend on each other, since the place
 * of the prompt decides the argument list and the copied image is named in either the arguments or
 * the prompt. Only the folder and image test writes to disk, inside a temporary folder.
 */
#include "ai_chat/cli.hpp"
#include "ai_chat/executables.hpp"
#include "ai_chat/text.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::fixtures_dir;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

// The read result is dereferenced without a check, so the name must be that of a file in the
// outputs fixture folder.
std::string fixture(char const* name) { return *read_file(fixtures_dir() / "outputs" / name); }

// Keeps only the nine permission bits, so that a folder and a file can both be compared with plain
// values such as 0700 and 0600.
mode_t mode_of(fs::path const& path)
{
    // The word struct is required here, because stat is also the name of the function called next.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}

TEST(AiChatCliAnswer, parse_finds_the_answer_in_each_output_shape)
{
    // An answer of nullopt means that the parser must find none, which is a different result from
    // an empty string.
    struct Case {
        char const* name;
        std::string output;
        std::optional<std::string> answer;
    };
    // Lines of eight bytes: the cut at 1 MiB falls between two lines.
    std::string many_lines;
    // The loop stops one line past the limit, at 1048576 + 8 = 1048584 bytes. The cut therefore
    // removes exactly one whole line, and the marker is left as the only text that is not JSON.
    while (many_lines.size() <= cli_output_limit)
        many_lines += "{\"a\":1}\n";
    // Traces of the less obvious rows: "Hel" then "Hello" is a growing snapshot, so the longer
    // text replaces the shorter and the repeat adds nothing. "ab" and "cb" join to "abcb", and the
    // following "b" is dropped because the text already ends with it. In the content parts, A, B
    // and C are joined without separators, while the tool_use part and the number 7 give nothing.
    // Plain lines are trimmed, and blank or JSON lines among them are left out.
    std::vector<Case> const cases {
        { "OpenCode run events", fixture("opencode_run.jsonl"),
            "The window shows a terminal with a failing build.\n[[mirevan_summary:{\"text\":\"A failing build\"}]]" },
        { "Codex exec events: the agent message, not reasoning, commands or errors", fixture("codex_exec.jsonl"),
            "The folder holds a.txt and b.txt.\n[[mirevan_summary:{\"text\":\"Two text files\"}]]" },
        { "Claude Code print result", fixture("claude_print.json"),
            "Hello! The screenshot shows a code editor.\n[[mirevan_summary:{\"text\":\"A code editor\"}]]" },
        { "one result line", "{\"type\":\"result\",\"result\":\"Hi\"}\n", "Hi" },
        { "a whole document is used untrimmed", "  {\"result\":\"  spaced  \"}  ", "  spaced  " },
        { "the last final answer wins", "{\"result\":\"first\"}\n{\"text\":\"piece\"}\n{\"result\":\"second\"}\n", "second" },
        { "deltas after a user echo", "{\"role\":\"user\",\"text\":\"question\"}\n{\"delta\":\"Hel\"}\n{\"delta\":\"lo\"}", "Hello" },
        { "user echo in any case", "{\"role\":\"User\",\"text\":\"question\"}\n{\"text\":\"answer\"}", "answer" },
        { "growing snapshots and a repeat", "{\"text\":\"Hel\"}\r\n{\"text\":\"Hello\"}\r\n{\"text\":\"Hello\"}\r\n", "Hello" },
        { "a repeated tail is dropped", "{\"delta\":\"ab\"}\n{\"delta\":\"cb\"}\n{\"delta\":\"b\"}", "abcb" },
        { "content parts", R"({"message":{"content":[{"type":"text","text":"A"},{"type":"tool_use","text":"no"},"B",{"content":"C"},7]}})", "ABC" },
        { "array document gives its elements", R"([{"text":"x"},{"answer":"from array"}])", "from array" },
        { "plain lines", "  first line \n\n{not json}\n[1]\n second\n", "first line\nsecond" },
        { "an empty object", "{}", std::nullopt },
        { "only JSON without text", "{\"a\":1}\n[2]\n", std::nullopt },
        { "blank output", " \n\t", std::nullopt },
        { "truncation marker is not an answer", limited_output_text(many_lines), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_cli_answer(c.output), c.answer);
    }
}

// Pins which JSON values count as text. A bare string is returned as it is, even when blank, but a
// lookup by pointer treats a blank string as no text.
TEST(AiChatCliAnswer, value_text_rules)
{
    EXPECT_EQ(json_value_text(Json("  ")), "  ");
    EXPECT_FALSE(json_text_at_pointer(Json { { "a", "  " } }, "/a"));
    // A text member that is not a string does not end the search: the 5 is passed over and content
    // is used.
    EXPECT_EQ(json_value_text(Json { { "text", 5 }, { "content", "c" } }), "c");
    EXPECT_EQ(json_value_text(Json { { "message", { { "content", "deep" } } } }), "deep");
    // The array gives nothing because its first element is blank and its second has the type
    // image, whose text member must not be taken for an answer.
    EXPECT_FALSE(json_value_text(Json::array({ " ", { { "type", "image" }, { "text", "x" } } })));
    EXPECT_FALSE(json_value_text(Json(3)));
    EXPECT_EQ(json_text_at_pointer(Json::parse(R"({"a":[{"b":"x"}]})"), "/a/0/b"), "x");
    // JSON Pointer allows no leading zeros in an array index, so "01" must not be read as element
    // 1.
    EXPECT_FALSE(json_text_at_pointer(Json::parse(R"({"a":[{"b":"x"}]})"), "/a/01/b"));
}

TEST(AiChatCliOutput, limited_output_keeps_one_mebibyte_and_repairs_utf8)
{
    // The limit is inclusive: output of exactly that many bytes comes back unchanged and without
    // the marker.
    std::string exact(cli_output_limit, 'a');
    EXPECT_EQ(limited_output_text(exact), exact);
    auto longer = limited_output_text(exact + "b");
    EXPECT_EQ(longer, exact + "\n[output truncated]");
    // A character cut at the limit becomes one replacement character.
    auto cut = limited_output_text(std::string(cli_output_limit - 1, 'a') + "\u00e9");
    // The two bytes of U+00E9 straddle the limit, so only the first one is kept. Left alone it
    // would be invalid UTF-8, hence the replacement character before the marker.
    EXPECT_TRUE(cut.ends_with("a\uFFFD\n[output truncated]"));
    // Invalid bytes are repaired in short output too, and no marker is added when nothing was cut.
    EXPECT_EQ(limited_output_text("ok\xff"), "ok\uFFFD");
}

TEST(AiChatCliCommand, preview_shortens_long_arguments_only)
{
    // These two lengths sit on either side of the limit: 120 characters are shown whole, while 121
    // are cut to 120 and followed by three dots.
    std::string const a120(120, 'a');
    std::string const a121(121, 'a');
    std::string wide;
    for (int i = 0; i < 50; ++i)
        wide += "\u4e2d";
    EXPECT_EQ(command_preview("/bin/tool", { "-p", a120 }), "/bin/tool -p " + a120);
    EXPECT_EQ(command_preview("/bin/tool", { a121 }), "/bin/tool " + a120 + "...");
    // 150 bytes but only 50 characters: shown whole, then "...".
    EXPECT_EQ(command_preview("/bin/tool", { wide }), "/bin/tool " + wide + "...");
}

// Pins the exact order of the arguments, because options must come before the "--" that ends them
// and the message must come after it.
TEST(AiChatCliCommand, argument_lists_per_provider)
{
    fs::path const work = "/d/ai-chat/cli/opencode";
    fs::path const image = "/d/ai-chat/cli/opencode/mirevan-image-x.png";
    using Args = std::vector<std::string>;
    // The question begins with a dash on purpose: without the "--" before it, the tool could take
    // it for an option.
    EXPECT_EQ(cli_provider_args(AiProvider::Opencode, "-question", image, work),
        (Args { "run", "--format", "json", "--dir", work.string(), "--file", image.string(), "--", "-question" }));
    EXPECT_EQ(cli_provider_args(AiProvider::Opencode, "q", std::nullopt, work), (Args { "run", "--format", "json", "--dir", work.string(), "--", "q" }));
    // Neither the question nor the image is in this list. For this provider the image is described
    // in the prompt text instead, see cli_provider_prompt.
    Args const claude { "-p", "--output-format", "json", "--permission-mode", "dontAsk", "--no-session-persistence" };
    EXPECT_EQ(cli_provider_args(AiProvider::ClaudeCode, "q", image, work), claude);
    // Both Codex variants must give the same command line. The final "-" stands for a prompt read
    // from standard input, with or without an image.
    for (auto provider : { AiProvider::Codex, AiProvider::CodexDesktop }) {
        EXPECT_EQ(cli_provider_args(provider, "q", image, work),
            (Args { "--ask-for-approval", "never", "exec", "-c", "approval_policy=\"never\"", "--json", "--sandbox", "read-only", "--skip-git-repo-check",
                "--ephemeral", "--image", image.string(), "--", "-" }));
        EXPECT_EQ(cli_provider_args(provider, "q", std::nullopt, work).back(), "-");
    }
    // An empty list is the result for a provider that has no command line here.
    EXPECT_TRUE(cli_provider_args(AiProvider::Hermes, "q", std::nullopt, work).empty());
    EXPECT_FALSE(cli_prompt_on_stdin(AiProvider::Opencode, "q"));
    EXPECT_TRUE(cli_prompt_on_stdin(AiProvider::CodexDesktop, "q"));
    // One argument holds at most 131071 bytes and its NUL; a longer prompt
    // goes on standard input and leaves the message argument out.
    std::string const fits(131071, 'x');
    std::string const too_long(131072, 'x');
    EXPECT_FALSE(cli_prompt_on_stdin(AiProvider::Opencode, fits));
    EXPECT_EQ(cli_provider_args(AiProvider::Opencode, fits, std::nullopt, work).back(), fits);
    EXPECT_TRUE(cli_prompt_on_stdin(AiProvider::Opencode, too_long));
    // With the message gone the "--" goes too, but the image is still passed as a file.
    EXPECT_EQ(cli_provider_args(AiProvider::Opencode, too_long, image, work),
        (Args { "run", "--format", "json", "--dir", work.string(), "--file", image.string() }));
}

// The note is added only for Claude Code with an image. Codex receives the file through its
// --image argument, so its prompt stays as it was.
TEST(AiChatCliCommand, claude_prompt_notes_the_copied_image_and_inlines_small_data_urls)
{
    CliImageAttachment small { "/w/mirevan-image-1234.png", "data:image/png;base64,AAAA" };
    EXPECT_EQ(cli_provider_prompt(AiProvider::ClaudeCode, "P", small),
        "P\n\nAttached image copied into the current CLI work directory: ./mirevan-image-1234.png. If you can inspect local image files, read "
        "that file before answering.\nInline fallback image data URL (use only if the file path cannot be read): data:image/png;base64,AAAA\n"
        "If neither the file path nor inline fallback can be inspected, say that image inspection is unavailable and answer from the available text.");
    // The prefix alone takes 22 bytes, so with a payload as long as the limit the whole URL is
    // over it, and the prompt says that it was left out.
    CliImageAttachment large { "/w/mirevan-image-1234.png", "data:image/png;base64," + std::string(cli_inline_data_url_limit, 'A') };
    auto prompt = cli_provider_prompt(AiProvider::ClaudeCode, "P", large);
    EXPECT_NE(prompt.find("\nInline fallback image data URL omitted because the attachment is too large for a safe CLI prompt; use the copied file if possible.\n"),
        std::string::npos);
    // A file name that is not valid UTF-8 cannot be written as "./name" in the prompt, so the full
    // path appears, with the bad byte replaced.
    CliImageAttachment odd { fs::path("/w/mirevan-\xff.png"), "data:image/png;base64,AAAA" };
    EXPECT_NE(cli_provider_prompt(AiProvider::ClaudeCode, "P", odd).find("directory: /w/mirevan-\uFFFD.png."), std::string::npos);
    EXPECT_EQ(cli_provider_prompt(AiProvider::Codex, "P", small), "P");
    EXPECT_EQ(cli_provider_prompt(AiProvider::ClaudeCode, "P", std::nullopt), "P");
}

TEST(AiChatCliFiles, work_folders_and_image_copies_are_private)
{
    TempDir dir;
    // This folder does not exist yet, so the call has to create all three levels, and each is
    // checked for mode 0700 below.
    auto state = dir.path() / "ai-chat";
    auto work = cli_provider_work_dir(state, AiProvider::CodexDesktop);
    ASSERT_TRUE(work.ok()) << work.error();
    // The desktop variant uses the folder named codex, not one of its own.
    EXPECT_EQ(*work, state / "cli" / "codex");
    EXPECT_EQ(*cli_provider_work_dir(state, AiProvider::ClaudeCode), state / "cli" / "claude");
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(state / "cli"), 0700u);
    EXPECT_EQ(mode_of(*work), 0700u);

    // The payload starts with bytes that are not valid UTF-8, which shows that the copy is written
    // as raw bytes and not repaired as text.
    AiChatImage jpeg { "data:image/jpeg;base64," + base64_encode("\xff\xd8\xff-jpeg"), "image/jpeg", std::nullopt };
    auto copy = materialize_cli_image_attachment(jpeg, *work);
    ASSERT_TRUE(copy.ok() && *copy) << copy.error();
    auto const& attachment = **copy;
    // The pattern is that of a random version 4 UUID: a 4 opens the third group and one of 8, 9, a
    // or b the fourth. The extension follows the media type, here .jpg for image/jpeg.
    EXPECT_TRUE(std::regex_match(attachment.path.filename().string(), std::regex("mirevan-image-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg")));
    EXPECT_EQ(*read_file(attachment.path), "\xff\xd8\xff-jpeg");
    EXPECT_EQ(mode_of(attachment.path), 0600u);
    EXPECT_EQ(attachment.data_url, jpeg.data_url);

    AiChatImage broken { "data:image/png;base64,@@@@", "image/png", std::nullopt };
    auto failed = materialize_cli_image_attachment(broken, *work);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("invalid image base64 payload: "));
    // Having no image is a success with an empty value, not an error.
    EXPECT_FALSE(materialize_cli_image_attachment(std::nullopt, *work)->has_value());

    // A regular file stands where the state folder should be, so creating folders below it fails
    // whatever rights the test runs with. Removing permissions would not stop root.
    auto blocked = dir.path() / "file";
    ASSERT_TRUE(write_file_atomically(blocked, "x").ok());
    auto no_folder = cli_provider_work_dir(blocked, AiProvider::Opencode);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_TRUE(no_folder.error().starts_with("AI Agent setup problem.\nProvider: OpenCode\nProblem: CLI work directory could not be prepared.\n"));
    EXPECT_NE(no_folder.error().find("\nDirectory: " + (blocked / "cli" / "opencode").string() + "\nSystem error: "), std::string::npos);
    EXPECT_TRUE(no_folder.error().ends_with("\n" + provider_setup_hint(AiProvider::Opencode)));
}

TEST(AiChatCliErrors, failure_blocks_show_status_and_capped_output)
{
    std::vector<std::string> const args { "-p" };
    // The blank standard output gets no line in the message, and the standard error text is
    // trimmed to "bad flag".
    auto failed = cli_process_failed_error(AiProvider::ClaudeCode, "/bin/claude", args, 2, "  \n", " bad flag \n");
    EXPECT_EQ(failed,
        "AI Agent setup problem.\nProvider: Claude Code\nProblem: CLI process failed.\n\nHow to fix:\n1. Open Mirevan Help and read the "
        "\"Configure AI Runtime\" page.\n2. Open Settings > AI Chat and update Binary Path.\nBinary: /bin/claude\nCommand: /bin/claude -p\n"
        "Exit status: 2\nstderr: bad flag\n"
            + provider_setup_hint(AiProvider::ClaudeCode));
    // A long output keeps its beginning and its end, where tools print why
    // they failed.
    auto const long_output = std::string(10000, 'o') + "\nInvalid API key";
    // The output is 10000 + 16 = 10016 bytes long. The first 1024 and the last 3072 are kept, so
    // the tail holds 3056 letters and the 16 bytes of the final line, and 5920 bytes are dropped.
    // No exit status means that a signal ended the process.
    auto signalled = cli_process_failed_error(AiProvider::Codex, "/bin/codex", args, std::nullopt, long_output, "");
    EXPECT_NE(signalled.find("\nExit status: terminated by signal\nstdout: " + std::string(1024, 'o') + "\n[output cut]\n"
                  + std::string(3072 - 16, 'o') + "\nInvalid API key\n"),
        std::string::npos)
        << signalled.substr(0, 300);
    EXPECT_EQ(signalled.find("stderr:"), std::string::npos);
    auto timed_out = cli_timeout_error(AiProvider::Opencode, "/bin/opencode", { "run" });
    EXPECT_NE(timed_out.find("Problem: CLI process timed out."), std::string::npos);
    EXPECT_NE(timed_out.find("\nBinary: /bin/opencode\nCommand: /bin/opencode run\nTimeout: 180s\n"), std::string::npos);
}
