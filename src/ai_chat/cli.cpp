/*
 * Puts a question to a provider's command-line tool, run as a child process, and turns what it
 * prints into an answer or a detailed error text. ask_cli_provider drives the run: prepare_cli_run
 * gathers everything the tool needs and starts it, communicate_async exchanges data with it, and
 * finish_cli_run maps the outcome to a result. The arguments and the decision to use standard
 * input must come from the same tool prompt, or the prompt would be passed twice or not at all.
 * The image copy on disk has one guard at a time, first in the preparation and then in the
 * coroutine. Answers are sought in JSON output first, then in plain text.
 */
#include "ai_chat/cli.hpp"

#include "ai_chat/executables.hpp"
#include "ai_chat/process.hpp"
#include "core/strict_json.hpp"
#include "ai_chat/text.hpp"
#include "core/text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

// Order is priority: within one value the first pointer that gives non-blank text wins, so
// {"result":"A","message":"B"} answers "A". parse_cli_answer tries this list on the values before
// it looks at message_pointers.
constexpr std::array<std::string_view, 11> final_answer_pointers { "/result", "/answer", "/output", "/final", "/message", "/message/content",
    "/message/text", "/data/result", "/data/output", "/payload/result", "/payload/output" };

// Used only when no value held a final answer. Each value gives at most one piece, from the first
// pointer that is allowed and has text; those under /item/, /msg/ and /part/ must also pass
// pointer_allowed.
constexpr std::array<std::string_view, 14> message_pointers { "/message/content", "/message/text", "/content", "/text", "/delta", "/data/text",
    "/payload/content", "/payload/text", "/params/payload/text", "/item/text", "/item/message", "/msg/message", "/msg/text",
    // OpenCode's `run --format json` prints its text parts here.
    "/part/text" };

// Places where an event may name its speaker. A value with the role "user" at one of them is left
// out when message pieces are collected, so that an echoed question does not become part of the
// answer.
constexpr std::array<std::string_view, 3> user_role_pointers { "/role", "/message/role", "/payload/message/role" };

// Walks a JSON pointer without throwing; none when it leads nowhere.
Json const* at_pointer(Json const& value, std::string_view pointer)
{
    // Each turn of the loop starts with pos on a slash and takes the token up to the next one. For
    // "/message/content" the first token is "message" and pos moves to 8, the second is "content"
    // and pos reaches the end, 16. An empty pointer gives the value itself.
    Json const* node = &value;
    std::size_t pos = 0;
    while (pos < pointer.size()) {
        if (pointer[pos] != '/')
            return nullptr;
        auto next = pointer.find('/', pos + 1);
        auto token = std::string(pointer.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        pos = next == std::string_view::npos ? pointer.size() : next;
        // Escapes are decoded after the split, so that "a~1b" names the key "a/b" and its slash
        // does not separate tokens. One pass from the left turns "~01" into "~1", not into a
        // slash.
        std::string decoded;
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] == '~' && i + 1 < token.size()) {
                decoded.push_back(token[i + 1] == '1' ? '/' : '~');
                ++i;
            } else {
                decoded.push_back(token[i]);
            }
        }
        token = std::move(decoded);
        if (node->is_object()) {
            auto it = node->find(token);
            if (it == node->end())
                return nullptr;
            node = &*it;
        } else if (node->is_array()) {
            // An array index is plain digits without a leading zero: "0" and "12" are looked up,
            // while "01", "-" and an empty token lead nowhere.
            if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos || (token.size() > 1 && token[0] == '0'))
                return nullptr;
            auto index = std::stoull(token);
            if (index >= node->size())
                return nullptr;
            node = &(*node)[index];
        } else {
            // Strings, numbers, booleans and null have no children, so a pointer with tokens left
            // leads nowhere.
            return nullptr;
        }
    }
    return node;
}

std::optional<std::string> string_at(Json const& value, std::string_view pointer)
{
    // A value of another type counts as absent. Unlike json_text_at_pointer, this does not look
    // inside arrays or objects, and it returns a blank string as it is.
    auto const* node = at_pointer(value, pointer);
    if (node && node->is_string())
        return node->get<std::string>();
    return std::nullopt;
}

// An error event (Codex reports a reconnect or a failure as
// {"type":"error","message":...}): its text is never the answer.
bool is_error_event(Json const& value) { return string_at(value, "/type") == "error"; }

// Tools print more than the answer in the item shapes below: Codex's
// reasoning, command and error items carry text too, and OpenCode prints
// tool and reasoning parts. Only the agent's own message counts.
bool pointer_allowed(Json const& value, std::string_view pointer)
{
    // A missing type, or one that is not a string, does not refuse the pointer; only a different
    // type does. {"item":{"type":"reasoning","text":"x"}} is refused at /item/text,
    // {"item":{"text":"x"}} is allowed.
    auto kind_is = [&](std::string_view kind_pointer, std::string_view wanted) {
        auto kind = string_at(value, kind_pointer);
        return !kind || *kind == wanted;
    };
    if (pointer.starts_with("/item/"))
        return kind_is("/item/type", "agent_message");
    if (pointer.starts_with("/msg/"))
        return kind_is("/msg/type", "agent_message");
    if (pointer.starts_with("/part/"))
        return kind_is("/part/type", "text");
    return true;
}

bool is_user_value(Json const& value)
{
    // One match is enough, and case does not matter: "User" at /message/role marks the value just
    // as "user" at /role does.
    for (auto pointer : user_role_pointers) {
        auto role = string_at(value, pointer);
        if (role && text::ascii_lower(*role) == "user")
            return true;
    }
    return false;
}

std::vector<std::string_view> trimmed_lines(std::string_view text)
{
    // The lines are views into the given text, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // start may equal the size: an empty text gives one empty line, and "a\n" gives "a" and an
    // empty line. Callers skip the empty ones.
    while (start <= text.size()) {
        auto newline = text.find('\n', start);
        auto line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        if (newline != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(text::trim(line));
        if (newline == std::string_view::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

std::optional<Json> parse_json(std::string_view text)
{
    // The parse error is dropped on purpose of the callers' search: text that is not JSON is an
    // ordinary case there, and they go on to the next candidate.
    auto document = parse_strict_json(text);
    if (!document)
        return std::nullopt;
    return std::move(document->value);
}

void add_values(std::vector<Json>& values, Json value)
{
    // A top-level array is opened by one level, so that [{...},{...}] is read like the same two
    // events on separate lines. An array inside it stays one value.
    if (value.is_array()) {
        for (auto& element : value)
            values.push_back(std::move(element));
    } else {
        values.push_back(std::move(value));
    }
}

std::vector<Json> json_values(std::string_view output)
{
    std::vector<Json> values;
    auto trimmed = text::trim(output);
    if (trimmed.empty())
        return values;
    // The whole output is tried first, because one indented document spans many lines, none of
    // which need parse alone. Only when that fails is each line taken as a possible event.
    if (auto whole = parse_json(trimmed)) {
        add_values(values, std::move(*whole));
        return values;
    }
    for (auto line : trimmed_lines(output)) {
        // Lines that begin otherwise are not parsed at all, so a log line such as 42 or true does
        // not become a value.
        if (!line.starts_with('{') && !line.starts_with('['))
            continue;
        if (auto value = parse_json(line))
            add_values(values, std::move(*value));
    }
    return values;
}

bool looks_like_json(std::string_view line)
{
    // Looks at the two ends only and does not parse. That also keeps broken JSON lines, and events
    // without usable text, out of the plain-text answer.
    return (line.starts_with('{') && line.ends_with('}')) || (line.starts_with('[') && line.ends_with(']'));
}

// Cuts a text at a character boundary no later than `at`.
std::size_t boundary_before(std::string_view text, std::size_t at)
{
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx, which the mask finds. In a two-byte
    // character C3 A9 a cut at 1 would fall on A9, so it moves back to 0. A cut at or past the end
    // becomes the size.
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The beginning and the end of a long output, marked where cut.
std::string capped_output(std::string_view text)
{
    if (text.size() <= cli_error_output_limit)
        return std::string(text);
    // The head gets cli_error_output_head bytes at most and the tail the rest of
    // cli_error_output_limit. The size check above keeps the subtraction for the tail from
    // wrapping below zero. The marker comes on top of the limit.
    auto head = text.substr(0, boundary_before(text, cli_error_output_head));
    auto tail_start = boundary_before(text, text.size() - (cli_error_output_limit - cli_error_output_head));
    // A character cut at the start of the tail is left out whole.
    while (tail_start < text.size() && (static_cast<unsigned char>(text[tail_start]) & 0xC0) == 0x80)
        ++tail_start;
    return std::string(text::trim_end(head)) + "\n[output cut]\n" + std::string(text::trim_start(text.substr(tail_start)));
}

// The last cli_error_output_limit bytes, cut at a character boundary.
std::string capped_tail(std::string_view text)
{
    if (text.size() <= cli_error_output_limit)
        return std::string(text);
    // The cut moves forward, not back, so the kept part never exceeds the limit; a character split
    // by the cut is dropped. The marker line is added on top.
    auto start = text.size() - cli_error_output_limit;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return "[earlier output cut]\n" + std::string(text.substr(start));
}

// What a failed tool printed on one stream: the whole output when it was
// kept whole, else its first kept bytes followed by its last ones (which
// capped_output then shortens to its beginning and end).
std::string failed_output_text(std::string_view kept, std::string_view tail, std::size_t whole_limit)
{
    // ask_cli_provider keeps one byte more than cli_answer_read_limit, so a kept size above
    // whole_limit means that the output ran past it. The two pieces are cleaned separately because
    // either may begin or end inside a character.
    if (kept.size() <= whole_limit)
        return text::replace_invalid_utf8(kept);
    return text::replace_invalid_utf8(kept.substr(0, cli_error_output_limit)) + "\n" + text::replace_invalid_utf8(tail);
}

std::string_view image_extension(std::string_view media_type)
{
    // The extension follows the declared media type, not the bytes. Types other than JPEG and WebP
    // get "png", whether they are PNG or not.
    if (media_type == "image/jpeg")
        return "jpg";
    if (media_type == "image/webp")
        return "webp";
    return "png";
}

Result<void> write_private_file(fs::path const& path, std::string_view bytes)
{
    // O_EXCL makes the call fail when the name exists, even as a symbolic link, so nothing is
    // overwritten or followed. Mode 0600 keeps the image readable by its owner only, and O_CLOEXEC
    // keeps the descriptor out of a program started meanwhile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return make_error(std::strerror(errno));
    // write may take fewer bytes than offered, so the loop goes on with what is left. An
    // interrupted call is repeated.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close and unlink may overwrite errno before the message is
            // built.
            int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return make_error(std::strerror(error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some file systems report a failed write only at close. The file is removed then too, so that
    // an error never leaves a partial image behind.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return make_error(std::strerror(error));
    }
    return {};
}

// Removes the image copy once the run is over, whatever its outcome.
class AttachmentCleanup {
public:
    explicit AttachmentCleanup(std::optional<CliImageAttachment> const& attachment)
    {
        // The path is copied, so the guard does not depend on the attachment object, which may be
        // moved away while the guard lives.
        if (attachment)
            m_path = attachment->path;
    }
    ~AttachmentCleanup()
    {
        if (m_path) {
            // The error code form does not report a failed removal by exception, which must not
            // leave a destructor. A file that is already gone is no problem.
            std::error_code ec;
            fs::remove(*m_path, ec);
        }
    }
    // Two guards for one path would delete the image when the first of them ends, perhaps while
    // the tool still needs it.
    AttachmentCleanup(AttachmentCleanup const&) = delete;
    AttachmentCleanup& operator=(AttachmentCleanup const&) = delete;

    // Keeps the copy: the caller takes over its removal.
    void release() { m_path.reset(); }

private:
    // Empty when the question has no image, and after release; the destructor then does nothing.
    std::optional<fs::path> m_path;
};

}

Result<fs::path> cli_provider_work_dir(fs::path const& state_dir, AiProvider provider)
{
    auto const cli_dir = state_dir / "cli";
    auto const work_dir = cli_dir / std::string(provider_command_name(provider));
    auto fail = [&](std::string const& error) {
        return make_error(agent_setup_error(provider, "CLI work directory could not be prepared.",
            { "Directory: " + path_text(work_dir), "System error: " + error, provider_setup_hint(provider) }));
    };
    std::error_code ec;
    // Folders that already exist are not an error, so this can run before every question.
    fs::create_directories(work_dir, ec);
    if (ec)
        return fail(ec.message());
    // The folders hold the question's image copies: owner only.
    for (auto const& folder : { state_dir, cli_dir, work_dir }) {
        // Set on each call, since an existing folder may have wider rights and a new one gets its
        // rights from the process umask. state_dir itself is narrowed as well, not only the
        // folders below it.
        if (::chmod(folder.c_str(), 0700) != 0)
            return fail(std::strerror(errno));
    }
    return work_dir;
}

Result<std::optional<CliImageAttachment>> materialize_cli_image_attachment(std::optional<AiChatImage> const& image, fs::path const& work_dir)
{
    // A question without an image is a success with an empty optional; an error means that an
    // image was given and could not be prepared.
    if (!image)
        return std::optional<CliImageAttachment>();
    // The random part gives each run a name of its own in the shared work folder. Without it, two
    // runs at once would collide, and the exclusive create would refuse the second.
    auto const target = work_dir / ("mirevan-image-" + random_uuid_v4() + "." + std::string(image_extension(image->media_type)));
    // The copy is always made from the data URL: it is the image the
    // question carries, and a path given by a page is never copied.
    MIREVAN_TRY_ASSIGN(auto bytes, image_data_url_bytes(image->data_url));
    auto written = write_private_file(target, bytes);
    if (!written)
        return make_error("failed to prepare image attachment for CLI provider at " + path_text(target) + ": " + written.error());
    return std::optional<CliImageAttachment>(CliImageAttachment { target, image->data_url });
}

std::string cli_provider_prompt(AiProvider provider, std::string const& prompt, std::optional<CliImageAttachment> const& attachment)
{
    // Claude Code is the one provider here that learns of the image through the prompt. The others
    // that take one get it as an argument, --file or --image, from cli_provider_args.
    if (provider != AiProvider::ClaudeCode || !attachment)
        return prompt;
    auto const name = attachment->path.filename().native();
    // The short relative name works because the tool is started with the work folder as its
    // current directory.
    auto const reference = text::is_valid_utf8(name) ? "./" + name : path_text(attachment->path);
    std::string text = prompt;
    text += "\n\nAttached image copied into the current CLI work directory: ";
    text += reference;
    text += ". If you can inspect local image files, read that file before answering.";
    // The data URL is repeated in the prompt only up to this size; above it the tool has just the
    // copied file to go by.
    if (attachment->data_url.size() <= cli_inline_data_url_limit) {
        text += "\nInline fallback image data URL (use only if the file path cannot be read): ";
        text += attachment->data_url;
    } else {
        text += "\nInline fallback image data URL omitted because the attachment is too large for a safe CLI prompt; use the copied file if possible.";
    }
    text += "\nIf neither the file path nor inline fallback can be inspected, say that image inspection is unavailable and answer from the available text.";
    return text;
}

std::vector<std::string> cli_provider_args(AiProvider provider, std::string const& tool_prompt, std::optional<fs::path> const& image_file,
    fs::path const& work_dir)
{
    switch (provider) {
    case AiProvider::Opencode: {
        std::vector<std::string> args { "run", "--format", "json", "--dir", path_arg(work_dir) };
        if (image_file) {
            args.push_back("--file");
            args.push_back(path_arg(*image_file));
        }
        // A prompt too long for one argument goes on standard input, which
        // `opencode run` reads when no message is given.
        if (!cli_prompt_on_stdin(provider, tool_prompt)) {
            // "--file" takes a list of files: without the "--" it would take
            // the prompt as one more file, and a prompt starting with "-"
            // would read as an option.
            args.push_back("--");
            args.push_back(tool_prompt);
        }
        return args;
    }
    case AiProvider::ClaudeCode:
        // No prompt appears here: cli_prompt_on_stdin is true for this provider, so the caller has
        // to write it to standard input. image_file is not used either, as the prompt names the
        // file.
        return { "-p", "--output-format", "json", "--permission-mode", "dontAsk", "--no-session-persistence" };
    case AiProvider::Codex:
    case AiProvider::CodexDesktop: {
        // Codex's `exec` takes no approval flag of its own and ignores the
        // top-level one (it then warns on every run that the thread asks a
        // human); it does take the setting itself. Both forms are given, so
        // that versions that only read the top-level flag stay served.
        std::vector<std::string> args { "--ask-for-approval", "never", "exec", "-c", "approval_policy=\"never\"", "--json", "--sandbox", "read-only",
            "--skip-git-repo-check", "--ephemeral" };
        if (image_file) {
            args.push_back("--image");
            args.push_back(path_arg(*image_file));
        }
        // The "--" ends the options, and the "-" after it stands in the prompt's place and tells
        // Codex to read standard input. This has to agree with cli_prompt_on_stdin, which is true
        // for both Codex providers.
        args.push_back("--");
        args.push_back("-");
        return args;
    }
    default:
        return {};
    }
}

bool cli_prompt_on_stdin(AiProvider provider, std::string_view tool_prompt)
{
    // The added 1 counts the zero byte that ends an argument. A prompt of cli_argument_limit - 1
    // bytes still goes as an argument; one byte more sends it to standard input.
    if (provider == AiProvider::Opencode)
        return tool_prompt.size() + 1 > cli_argument_limit;
    return provider == AiProvider::ClaudeCode || provider == AiProvider::Codex || provider == AiProvider::CodexDesktop;
}

std::vector<std::pair<std::string, std::string>> cli_provider_env(AiProvider provider)
{
    // A value already present in the environment wins; the default is added only when there is
    // none.
    if (provider == AiProvider::ClaudeCode && !environment_value("CLAUDE_CODE_MAX_RETRIES"))
        return { { "CLAUDE_CODE_MAX_RETRIES", std::string(claude_code_max_retries) } };
    return {};
}

namespace {

// The word as a POSIX shell reads it back unchanged.
std::string shell_word(std::string_view word)
{
    // An empty word starts as not plain: it must become '' or the shell would drop it and shift
    // the arguments after it.
    bool plain = !word.empty();
    for (unsigned char c : word)
        plain = plain && (std::isalnum(c) || std::string_view("_-./=:@%+,").find(static_cast<char>(c)) != std::string_view::npos);
    if (plain)
        return std::string(word);
    // Inside single quotes a POSIX shell takes every character literally except the quote itself.
    // That one is written by closing the quotes, adding an escaped quote and opening them again:
    // it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

}

std::string cli_hand_command(AiProvider provider, fs::path const& program, fs::path const& work_dir)
{
    // A short fixed question stands in for the user's prompt, which may be long or private. Being
    // short, it goes as an argument for OpenCode, while Claude Code and Codex get it through "echo
    // hello |", as in a real run.
    std::string const question = "hello";
    auto args = cli_provider_args(provider, question, std::nullopt, work_dir);
    if (provider == AiProvider::ClaudeCode) {
        // Its single JSON result comes only at the end; the event stream
        // shows each retry and the error that caused it as it happens.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--output-format") {
                args[i + 1] = "stream-json";
                // The flag goes in front of the option, giving -p --verbose --output-format
                // stream-json. The insertion moves "--output-format" to the next index, so without
                // the break the loop would find it again and never end.
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), "--verbose");
                break;
            }
        }
    }
    std::string command = "cd " + shell_word(path_arg(work_dir)) + " && ";
    if (cli_prompt_on_stdin(provider, question))
        command += "echo " + question + " | ";
    command += shell_word(path_arg(program));
    for (auto const& arg : args)
        command += " " + shell_word(arg);
    return command;
}

std::string path_arg(fs::path const& path) { return text::replace_invalid_utf8(path.native()); }

std::string limited_output_text(std::string_view bytes)
{
    // The limit counts raw bytes and is applied before the cleaning, so a character split by the
    // cut is replaced rather than passed on broken.
    auto text = text::replace_invalid_utf8(bytes.substr(0, std::min(bytes.size(), cli_output_limit)));
    if (bytes.size() > cli_output_limit)
        text += "\n[output truncated]";
    return text;
}

std::optional<std::string> json_value_text(Json const& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Text parts are joined without a separator, as pieces of one message. Parts with another type
    // are skipped, while plain strings and parts without a type count:
    // ["Hel",{"type":"tool_use","text":"x"},{"text":"lo"}] gives "Hello".
    if (value.is_array()) {
        std::string joined;
        for (auto const& part : value) {
            if (part.is_string()) {
                joined += part.get_ref<std::string const&>();
                continue;
            }
            if (!part.is_object())
                continue;
            auto type = part.find("type");
            if (type != part.end() && type->is_string() && type->get_ref<std::string const&>() != "text")
                continue;
            auto text = part.find("text");
            if (text != part.end() && text->is_string()) {
                joined += text->get_ref<std::string const&>();
                continue;
            }
            auto content = part.find("content");
            if (content != part.end() && content->is_string())
                joined += content->get_ref<std::string const&>();
        }
        if (text::is_blank(joined))
            return std::nullopt;
        return joined;
    }
    if (value.is_object()) {
        // The keys are tried in this order and each value is read by the same rules, so
        // {"content":[{"text":"hi"}]} gives "hi". A key that yields nothing passes the search to
        // the next one.
        for (auto const* key : { "text", "content", "message" }) {
            auto it = value.find(key);
            if (it == value.end())
                continue;
            if (auto text = json_value_text(*it))
                return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> json_text_at_pointer(Json const& value, std::string_view pointer)
{
    auto const* node = at_pointer(value, pointer);
    if (!node)
        return std::nullopt;
    auto text = json_value_text(*node);
    // Blank text counts as none, so that the caller goes on to its next pointer instead of
    // settling for an empty answer.
    if (!text || text::is_blank(*text))
        return std::nullopt;
    return text;
}

std::optional<std::string> parse_cli_answer(std::string_view output)
{
    auto const values = json_values(output);

    // Searched from the last value back, because a tool prints its result at the end; an earlier
    // value is used only when the later ones hold no final answer.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (is_error_event(*it))
            continue;
        for (auto pointer : final_answer_pointers) {
            if (auto text = json_text_at_pointer(*it, pointer))
                return text;
        }
    }

    std::string collected;
    for (auto const& value : values) {
        if (is_error_event(value) || is_user_value(value))
            continue;
        std::optional<std::string> piece;
        for (auto pointer : message_pointers) {
            if (!pointer_allowed(value, pointer))
                continue;
            piece = json_text_at_pointer(value, pointer);
            if (piece)
                break;
        }
        if (!piece)
            continue;
        // Some tools send growing snapshots, others only the new part. After "Hel" and "lo" have
        // made "Hello", a piece "Hello world" starts with all of it and replaces it, while a
        // second "lo" is taken as a repeat and dropped. The first piece always replaces the empty
        // start.
        if (piece->starts_with(collected))
            collected = std::move(*piece);
        else if (!collected.ends_with(*piece))
            collected += *piece;
    }
    if (!text::is_blank(collected))
        return collected;

    // Last resort for tools that print plain text. Blank lines and lines that look like JSON are
    // left out, so paragraphs end up separated by a single line break.
    std::string plain;
    for (auto line : trimmed_lines(output)) {
        if (line.empty() || looks_like_json(line))
            continue;
        if (!plain.empty())
            plain.push_back('\n');
        plain += line;
    }
    if (!text::is_blank(plain))
        return plain;
    return std::nullopt;
}

Result<std::string> cli_answer_from_output(std::string_view stdout_bytes, std::string_view stderr_bytes, bool complete, std::string_view label)
{
    // A cut output would give a cut JSON document, whose text must never
    // pass for the answer.
    if (!complete)
        return make_error(std::string(label) + " answer is too long: the tool printed more than "
            + std::to_string(cli_answer_read_limit / 1048576) + " MiB, which is not kept");
    auto const stdout_text = text::replace_invalid_utf8(stdout_bytes);
    auto answer = parse_cli_answer(stdout_text);
    // The error stream is read only when standard output is blank. Output that has content but no
    // answer in it leads to the error below, so that warnings on stderr are not shown as the
    // reply.
    if (!answer && text::is_blank(stdout_text))
        answer = parse_cli_answer(limited_output_text(stderr_bytes));
    if (!answer)
        return make_error("empty " + std::string(label) + " response");
    if (answer->size() > cli_output_limit) {
        answer->resize(text::prefix_bytes(*answer, cli_output_limit).size());
        *answer += "\n\n[answer truncated: longer than 1 MiB]";
    }
    return std::move(*answer);
}

std::string command_preview(fs::path const& program, std::vector<std::string> const& args)
{
    // For reading in an error text only: the words are not quoted for a shell, unlike in
    // cli_hand_command, and long arguments such as a prompt are shortened.
    std::string preview = path_text(program);
    for (auto const& arg : args) {
        preview.push_back(' ');
        if (arg.size() > command_preview_argument_limit) {
            preview += text::prefix_chars(arg, command_preview_argument_limit);
            preview += "...";
        } else {
            preview += arg;
        }
    }
    return preview;
}

std::string cli_timeout_error(AiProvider provider, fs::path const& program, std::vector<std::string> const& args, std::chrono::milliseconds time_limit,
    std::string_view stdout_tail, std::string_view stderr_tail, std::optional<fs::path> const& work_dir)
{
    // Whole seconds, rounded down: a limit of 90500 ms is shown as 90s.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    std::vector<std::string> details { "Binary: " + path_text(program), "Command: " + command_preview(program, args),
        "Timeout: " + std::to_string(seconds) + "s" };
    // What the tool printed last usually says why it hung (a server it
    // cannot reach, a login it waits for).
    auto const err_text = text::replace_invalid_utf8(stderr_tail);
    if (auto err = text::trim(err_text); !err.empty())
        details.push_back("stderr (last output): " + capped_tail(err));
    auto const out_text = text::replace_invalid_utf8(stdout_tail);
    if (auto out = text::trim(out_text); !out.empty())
        details.push_back("stdout (last output): " + capped_tail(out));
    // Both streams are tested after trimming, so output of nothing but white space counts as
    // silence too.
    if (text::trim(err_text).empty() && text::trim(out_text).empty()) {
        // Nothing to go by: say so, and how to watch the tool at work.
        std::string silent = "The tool printed nothing in that time.";
        if (work_dir)
            silent += " To see why, run it by hand in a terminal: " + cli_hand_command(provider, program, *work_dir);
        details.push_back(std::move(silent));
    }
    details.push_back(provider_setup_hint(provider));
    return agent_setup_error(provider, "CLI process timed out.", details);
}

std::string cli_process_failed_error(AiProvider provider, fs::path const& program, std::vector<std::string> const& args, std::optional<int> exit_code,
    std::string_view stdout_text, std::string_view stderr_text)
{
    // A missing exit code is shown as an end by signal; finish_cli_run leaves it empty when the
    // status is not a normal exit.
    std::vector<std::string> details { "Binary: " + path_text(program), "Command: " + command_preview(program, args),
        "Exit status: " + (exit_code ? std::to_string(*exit_code) : std::string("terminated by signal")) };
    // The tool's own words first (a refused key, say), before its output.
    if (auto reason = cli_failure_reason(stdout_text))
        details.push_back("Reason: " + capped_output(*reason));
    if (auto err = text::trim(stderr_text); !err.empty())
        details.push_back("stderr: " + capped_output(err));
    if (auto out = text::trim(stdout_text); !out.empty())
        details.push_back("stdout: " + capped_output(out));
    details.push_back(provider_setup_hint(provider));
    return agent_setup_error(provider, "CLI process failed.", details);
}

std::optional<std::string> cli_failure_reason(std::string_view stdout_text)
{
    auto const values = json_values(stdout_text);
    // The last report wins, since earlier errors may be retries that the tool got over. Values
    // without a usable reason are passed by.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        std::optional<std::string> reason;
        // A value with "is_error" set to true carries its reason in "result", the field that holds
        // the answer in a good run. Such a value is not tried as another shape: with a blank
        // result the search moves on to the value before it.
        auto const* flagged = at_pointer(*it, "/is_error");
        if (flagged && flagged->is_boolean() && flagged->get<bool>())
            reason = string_at(*it, "/result");
        else if (is_error_event(*it))
            reason = string_at(*it, "/message");
        else if (string_at(*it, "/type") == "turn.failed")
            reason = string_at(*it, "/error/message");
        if (reason && !text::is_blank(*reason))
            return std::string(text::trim(*reason));
    }
    return std::nullopt;
}

namespace {

// Everything before the tool runs: program, work folder, image copy,
// prompt, arguments and the started process.
struct PreparedRun {
    fs::path program;
    fs::path work_dir;
    // The struct does not delete the file itself; whoever receives a prepared run must guard it.
    std::optional<CliImageAttachment> attachment;
    // The prompt as the tool gets it, with the note about the image where cli_provider_prompt adds
    // one.
    std::string tool_prompt;
    std::vector<std::string> args;
    // True when the prompt still has to be written to the child. When false, args already contains
    // it.
    bool on_stdin { false };
    ChildProcess child;
};

Result<PreparedRun> prepare_cli_run(AiProvider provider, ProviderConfig const& config, fs::path const& state_dir, std::string const& prompt,
    std::optional<AiChatImage> const& image)
{
    PreparedRun run;
    MIREVAN_TRY_ASSIGN(run.program, configured_external_binary_path(provider, config));
    // The tool runs in its work folder: a relative Binary Path must not be
    // read from there.
    std::error_code ec;
    // If no absolute form can be found, the configured path is kept and the launch decides.
    if (auto absolute = fs::absolute(run.program, ec); !ec)
        run.program = absolute;
    MIREVAN_TRY_ASSIGN(auto work_dir, cli_provider_work_dir(state_dir, provider));
    run.work_dir = work_dir;
    MIREVAN_TRY_ASSIGN(run.attachment, materialize_cli_image_attachment(image, work_dir));
    // From here to the release below, each early return removes the image copy, such as when the
    // launch fails or the child has no input pipe.
    AttachmentCleanup cleanup(run.attachment);

    run.tool_prompt = cli_provider_prompt(provider, prompt, run.attachment);
    std::optional<fs::path> image_file;
    if (run.attachment)
        image_file = run.attachment->path;
    run.args = cli_provider_args(provider, run.tool_prompt, image_file, work_dir);
    // Asked with the same prompt as the arguments above, so the two agree: the prompt is either
    // among the arguments or sent through the pipe.
    run.on_stdin = cli_prompt_on_stdin(provider, run.tool_prompt);

    SpawnRequest request;
    request.program = run.program;
    request.args = run.args;
    request.working_dir = work_dir;
    request.extra_env = cli_provider_env(provider);
    request.stdin_mode = run.on_stdin ? StdioMode::Pipe : StdioMode::Null;
    request.stdout_mode = StdioMode::Pipe;
    request.stderr_mode = StdioMode::Pipe;
    auto child = spawn_process(request);
    if (!child)
        return make_error(runtime_launch_failed_error(provider, run.program, child.error()));
    // Without the pipe the prompt could not be delivered and the tool would run without a
    // question, so this counts as a failed launch.
    if (run.on_stdin && child->stdin_fd() < 0)
        return make_error(runtime_launch_failed_error(provider, run.program,
            std::string(provider_display_name(provider)) + " stdin was not available after launching " + path_text(run.program)));
    run.child = std::move(*child);
    // The copy stays while the tool runs; the caller removes it.
    cleanup.release();
    return run;
}

Result<std::string> finish_cli_run(AiProvider provider, PreparedRun const& run, CommunicateOutcome const& outcome, CliRunLimits const& limits,
    OnDelta const& on_delta)
{
    // Only a finished process goes on to the checks below; the other kinds return their own error,
    // and partial output is not used as an answer.
    switch (outcome.kind) {
    case CommunicateOutcome::Kind::Withdrawn:
        return make_error(std::string(withdrawn_text));
    case CommunicateOutcome::Kind::TimedOut:
        return make_error(
            cli_timeout_error(provider, run.program, run.args, limits.time_limit, outcome.stdout_tail, outcome.stderr_tail, run.work_dir));
    case CommunicateOutcome::Kind::Failed:
        return make_error(runtime_launch_failed_error(provider, run.program, outcome.error));
    case CommunicateOutcome::Kind::Finished:
        break;
    }

    // Checked before the input error: a tool that fails early often stops reading its prompt, and
    // its own exit report says more than the broken pipe.
    if (!outcome.status.success()) {
        std::optional<int> code;
        // The code has a meaning only after a normal exit; otherwise it stays empty and the error
        // speaks of a signal.
        if (outcome.status.exited)
            code = outcome.status.code;
        return make_error(cli_process_failed_error(provider, run.program, run.args, code,
            failed_output_text(outcome.stdout_bytes, outcome.stdout_tail, cli_answer_read_limit),
            failed_output_text(outcome.stderr_bytes, outcome.stderr_tail, cli_answer_read_limit)));
    }
    // A tool that ended well without taking its whole prompt may have
    // answered a cut question.
    if (outcome.stdin_error)
        return make_error(runtime_launch_failed_error(provider, run.program, "failed to write CLI prompt to stdin: " + *outcome.stdin_error));

    auto const label = provider_command_name(provider);
    // Exactly cli_answer_read_limit kept bytes still count as complete. The one extra byte that
    // ask_cli_provider lets through shows that the tool printed more.
    auto answer = cli_answer_from_output(outcome.stdout_bytes, outcome.stderr_bytes, outcome.stdout_bytes.size() <= cli_answer_read_limit, label);
    if (!answer)
        return make_error(answer.error());
    // The answer is passed on in one piece, because the output is interpreted only after the
    // process has ended.
    emit_optional_delta(*answer, on_delta);
    return non_empty_answer(std::move(*answer), label);
}

}

Task<Result<std::string>> ask_cli_provider(AiProvider provider, ProviderConfig config, fs::path state_dir, std::string prompt,
    std::optional<AiChatImage> image, OnDelta on_delta, CliRunLimits limits, WithdrawalPtr withdrawal)
{
    // Checked before a folder, an image copy or a process exists, so a question withdrawn by now
    // leaves nothing to undo.
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));
    auto prepared = prepare_cli_run(provider, config, state_dir, prompt, image);
    if (!prepared)
        co_return make_error(prepared.error());
    auto& run = *prepared;
    // Takes over the removal that prepare_cli_run released. The guard lives in the coroutine's
    // frame, so the copy stays while the tool runs and goes when the coroutine ends, with an
    // answer, an error or an exception.
    AttachmentCleanup cleanup(run.attachment);

    CommunicateLimits communicate_limits;
    communicate_limits.time_limit = limits.time_limit;
    communicate_limits.terminate_grace = limits.terminate_grace;
    communicate_limits.drain_grace = limits.drain_grace;
    // One byte above the limit, so that finish_cli_run can tell an output of exactly the limit
    // from one that was cut.
    communicate_limits.keep_bytes = cli_answer_read_limit + 1;
    std::optional<std::string> input;
    // A copy, and left empty when the prompt is already among the arguments.
    if (run.on_stdin)
        input = run.tool_prompt;
    // The child is owned by the prepared run in this frame, which stays alive while the coroutine
    // is suspended here.
    auto outcome = co_await communicate_async(run.child, std::move(input), communicate_limits, std::move(withdrawal));
    co_return finish_cli_run(provider, run, outcome, limits, on_delta);
}

}
