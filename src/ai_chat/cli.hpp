#pragma once

// The four command-line providers (OpenCode, Claude Code, Codex, Codex
// Desktop): one child process per question in the provider's work folder,
// the prompt as an argument or on standard input, and the answer taken out
// of what the tool printed.

#include "ai_chat/async.hpp"
#include "ai_chat/config.hpp"
#include "ai_chat/image.hpp"
#include "ai_chat/withdrawal.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirevan::ai_chat {

// The limits of one run. The application uses the defaults; tests set
// shorter ones as the CliRunLimits service.
struct CliRunLimits {
    std::chrono::milliseconds time_limit { std::chrono::seconds(180) };
    // After the time limit: SIGTERM to the tool's process group, then
    // SIGKILL once this has passed.
    std::chrono::milliseconds terminate_grace { std::chrono::seconds(2) };
    // After the tool ended: how long to keep reading pipes that a helper it
    // left behind still holds open.
    std::chrono::milliseconds drain_grace { std::chrono::seconds(2) };
};

inline constexpr std::size_t cli_output_limit = 1048576;
inline constexpr std::size_t cli_inline_data_url_limit = 262144;
inline constexpr std::size_t command_preview_argument_limit = 120;
// Tool output quoted in an error block is cut here, per stream: the
// beginning and, since tools print why they failed last, the larger end.
inline constexpr std::size_t cli_error_output_limit = 4096;
inline constexpr std::size_t cli_error_output_head = 1024;
// Standard output read to find the answer in: an answer printed as one JSON
// document must be read whole to be parsed at all. The answer itself is
// then kept up to cli_output_limit.
inline constexpr std::size_t cli_answer_read_limit = 16 * 1048576;
// Linux caps one command-line argument at 32 pages, its final NUL included.
inline constexpr std::size_t cli_argument_limit = 131072;

struct CliImageAttachment {
    std::filesystem::path path;
    std::string data_url;
};

// "cli/opencode", "cli/claude" or "cli/codex" in the state folder, created
// (owner-only) when missing; a setup-problem message on failure.
Result<std::filesystem::path> cli_provider_work_dir(std::filesystem::path const& state_dir, AiProvider provider);

// Writes the question's image into the work folder as
// "mirevan-image-<uuid>.<ext>", always from its data URL.
Result<std::optional<CliImageAttachment>> materialize_cli_image_attachment(std::optional<AiChatImage> const& image,
    std::filesystem::path const& work_dir);

std::string cli_provider_prompt(AiProvider provider, std::string const& prompt, std::optional<CliImageAttachment> const& attachment);

std::vector<std::string> cli_provider_args(AiProvider provider, std::string const& tool_prompt, std::optional<std::filesystem::path> const& image_file,
    std::filesystem::path const& work_dir);

// The variables the tool is started with besides the inherited ones. Claude
// Code retries a refused request (a wrong key, a model server that is
// down) ten times over about three minutes and prints nothing meanwhile:
// unless the user's environment says otherwise it is held to
// claude_code_max_retries, about ten seconds, so that its reason comes back
// well within the question's time limit.
inline constexpr std::string_view claude_code_max_retries = "4";
std::vector<std::pair<std::string, std::string>> cli_provider_env(AiProvider provider);

// The command a user can run in a terminal to see what the tool does with
// a question ("hello"), in the work folder, with its progress shown where
// the tool can show it (Claude Code's streamed events).
std::string cli_hand_command(AiProvider provider, std::filesystem::path const& program, std::filesystem::path const& work_dir);

// Whether the tool reads its prompt from standard input: always for Claude
// Code and Codex; for OpenCode when the prompt does not fit one argument.
bool cli_prompt_on_stdin(AiProvider provider, std::string_view tool_prompt);

std::string path_arg(std::filesystem::path const& path);

// The first 1 MiB as UTF-8 (invalid sequences replaced), with
// "\n[output truncated]" when there was more.
std::string limited_output_text(std::string_view bytes);

std::optional<std::string> parse_cli_answer(std::string_view output);

// The answer found in a finished tool's output, kept up to cli_output_limit
// (marked where cut); an error text when the output passed
// cli_answer_read_limit (`complete` false) or holds no answer. `label` names
// the tool in the errors ("claude").
Result<std::string> cli_answer_from_output(std::string_view stdout_bytes, std::string_view stderr_bytes, bool complete, std::string_view label);
std::optional<std::string> json_text_at_pointer(Json const& value, std::string_view pointer);
std::optional<std::string> json_value_text(Json const& value);

std::string command_preview(std::filesystem::path const& program, std::vector<std::string> const& args);

// The tails are the last bytes each stream printed before the time limit.
// When the tool printed nothing at all, the text says so and, given the
// work folder, names the command to run by hand to see why.
std::string cli_timeout_error(AiProvider provider, std::filesystem::path const& program, std::vector<std::string> const& args,
    std::chrono::milliseconds time_limit = std::chrono::seconds(180), std::string_view stdout_tail = {}, std::string_view stderr_tail = {},
    std::optional<std::filesystem::path> const& work_dir = std::nullopt);
// The reason a failed tool gave in its JSON output, when it gave one:
// Claude Code's result marked as an error, an error event's message, a
// failed turn's error.
std::optional<std::string> cli_failure_reason(std::string_view stdout_text);
// exit_code is none when a signal ended the tool. Long outputs keep their
// beginning and their end, marked where cut.
std::string cli_process_failed_error(AiProvider provider, std::filesystem::path const& program, std::vector<std::string> const& args,
    std::optional<int> exit_code, std::string_view stdout_text, std::string_view stderr_text);

// One question to a command-line provider.
// One question to a command-line provider, as a coroutine: the tool's
// process, pipes and time limit are waited for without holding a thread.
// A question withdrawn before the tool starts never starts it; one
// withdrawn while it runs ends its process group.
Task<Result<std::string>> ask_cli_provider(AiProvider provider, ProviderConfig config, std::filesystem::path state_dir, std::string prompt,
    std::optional<AiChatImage> image, OnDelta on_delta, CliRunLimits limits = {}, WithdrawalPtr withdrawal = nullptr);

}
