/*
 * Turns a provider's Binary Path setting into the path of a program to run, and explains in a
 * message what to do when that does not work. A value goes through resolve_program_path, which
 * searches PATH for bare names and looks inside folders and application bundles, and
 * is_usable_program then judges the result. configured_external_binary_path gives the path or an
 * error, while probe_ai_chat_provider reports a similar search as JSON. No state is kept between
 * calls apart from the cached probe shape: the environment and the disk are read anew each time,
 * so an answer can change from one call to the next.
 */
#include "ai_chat/executables.hpp"

#include "core/text.hpp"

#include <cstdlib>
#include <unistd.h>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

bool is_existing_file(fs::path const& path)
{
    // The error_code overload keeps a failed lookup, such as a folder that may not be entered,
    // from throwing. The code itself is dropped because the result is already false then.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_existing_folder(fs::path const& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

namespace {

// One path component: no separator and not empty.
bool is_single_component(std::string_view text) { return !text.empty() && text.find('/') == std::string_view::npos; }

// Keeps empty entries, so the caller decides what they mean: "/usr/bin::/bin" gives "/usr/bin", ""
// and "/bin", and an empty value gives one empty entry.
std::vector<std::string> split_path_variable(std::string_view value)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (true) {
        auto colon = value.find(':', start);
        entries.emplace_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return entries;
}

// Shows at most five entries, to keep the message short, but counts them all. Seven entries give
// "checked 7 entries: " with the first five and then " | ..."; exactly five give no dots. The
// count includes the empty and relative entries that which_executable skips.
std::string path_search_line()
{
    char const* path = std::getenv("PATH");
    if (!path)
        return "PATH search: PATH is empty or unavailable.";
    auto entries = split_path_variable(path);
    std::string line = "PATH search: checked " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry: " : " entries: ");
    for (std::size_t i = 0; i < entries.size() && i < 5; ++i) {
        if (i > 0)
            line += " | ";
        line += entries[i];
    }
    if (entries.size() >= 6)
        line += " | ...";
    return line;
}

}

// A POSIX path may hold any bytes, while messages and JSON need valid UTF-8. The result is for
// display: after a replacement it may no longer name the file, so keep the path itself for opening
// or running.
std::string path_text(fs::path const& path) { return text::replace_invalid_utf8(path.native()); }

std::string provider_setup_hint(AiProvider provider)
{
    // There is no default case, so a compiler can warn when a new provider has no hint here.
    switch (provider) {
    case AiProvider::Vantorix:
        return "For Vantorix, set Binary Path to the Vantorix folder that contains `vantorix` or `vantorix-launcher`. After saving the path, fully quit and restart Mirevan before chatting.";
    case AiProvider::Openclaw:
        return "For OpenClaw, leave Binary Path empty to use `openclaw` from PATH, or set an absolute executable path. If you rely on PATH, restart Mirevan after changing PATH.";
    case AiProvider::Hermes:
        return "For Hermes, leave Binary Path empty to use `hermes` from PATH, or set an absolute executable path. If you rely on PATH, restart Mirevan after changing PATH.";
    case AiProvider::Opencode:
        return "For OpenCode, leave Binary Path empty to use `opencode` from PATH, or set an absolute executable path. Mirevan runs `opencode run` in an isolated app data directory.";
    case AiProvider::ClaudeCode:
        return "For Claude Code, leave Binary Path empty to use `claude` from PATH, or set an absolute executable path. Mirevan runs `claude -p` in an isolated app data directory.";
    case AiProvider::Codex:
        return "For Codex CLI, leave Binary Path empty to use `codex` from PATH, or set an absolute executable path. Mirevan runs `codex exec` in read-only mode from an isolated app data directory.";
    case AiProvider::CodexDesktop:
        // The Codex app has no Linux build: here its bundled tool is the
        // standalone Codex CLI on PATH, which is what a Linux user installs.
        return std::string("For Codex Desktop, leave Binary Path empty to auto-detect the bundled CLI. On Linux it uses `codex` from PATH. "
                           "The reliable fix on Linux is to install the standalone Codex CLI \u2014 in a terminal run: ")
            + "npm install -g @openai/codex"
            + " \u2014 then restart Mirevan (or run `which codex` and set Binary Path to that file).";
    }
    // Reached only with a value that none of the cases lists. The setup message then ends with an
    // empty line.
    return {};
}

std::string agent_setup_error(AiProvider provider, std::string_view problem, std::vector<std::string> const& details)
{
    std::string text = "AI Agent setup problem.\nProvider: ";
    text += provider_display_name(provider);
    text += "\nProblem: ";
    text += problem;
    text += "\n\nHow to fix:\n1. Open Mirevan Help and read the \"Configure AI Runtime\" page.\n2. Open Settings > AI Chat and update Binary Path.";
    // Each detail brings its own line feed in front, so an empty list ends the message right after
    // step 2.
    for (auto const& line : details) {
        text += '\n';
        text += line;
    }
    return text;
}

std::optional<fs::path> which_executable(std::string_view name)
{
    auto trimmed = text::trim(name);
    if (trimmed.empty())
        return std::nullopt;
    if (is_single_component(trimmed)) {
        char const* path = std::getenv("PATH");
        if (!path)
            return std::nullopt;
        for (auto const& entry : split_path_variable(path)) {
            // An empty or relative entry would make the lookup depend on the
            // current folder: skip it, as a careful shell does.
            if (entry.empty() || entry.front() != '/')
                continue;
            auto candidate = fs::path(entry) / std::string(trimmed);
            // The regular file test is needed beside access, because X_OK also succeeds for a
            // folder that may be entered. A match that fails either test does not end the search;
            // a later entry can still supply the program.
            if (is_existing_file(candidate) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return std::nullopt;
    }
    // The text holds a '/' here, so PATH plays no part, and a relative path is tested against the
    // current folder.
    fs::path candidate { std::string(trimmed) };
    if (is_existing_file(candidate))
        return candidate;
    return std::nullopt;
}

bool is_path_lookup_request(std::string_view value)
{
    auto trimmed = text::trim(value);
    if (trimmed.empty())
        return false;
    return trimmed.find_first_of("/\\:") == std::string_view::npos;
}

fs::path resolve_program_path(AiProvider provider, std::string_view raw)
{
    auto trimmed = std::string(text::trim(raw));
    fs::path p { trimmed };
    // A bare name is only ever looked up on PATH: resolving it against the
    // current folder would make the result depend on where the application
    // was started from.
    if (is_single_component(trimmed)) {
        // When PATH has no match the bare name is returned as it is. is_usable_program relies on
        // that form to reject it.
        if (auto found = which_executable(trimmed))
            return *found;
        return p;
    }
    if (trimmed.empty())
        return p;
    // The candidates let the value name the bundle or a folder within it:
    // "/Applications/Codex.app" matches the first, its "Contents" folder the third and its
    // "Resources" folder the last. If the value is the executable itself, none of them exists and
    // the path falls through to the end unchanged.
    if (provider == AiProvider::CodexDesktop) {
        for (auto const& candidate : { p / "Contents" / "Resources" / "codex", p / "resources" / "codex", p / "Resources" / "codex", p / "codex" }) {
            if (is_existing_file(candidate))
                return candidate;
        }
    }
    if (is_existing_folder(p)) {
        auto const command = std::string(provider_command_name(provider));
        // The launcher wins when a folder holds both files. With neither present, the plain
        // command path is returned although it does not exist, so the error can show the full path
        // that was expected.
        for (auto const& candidate : { p / (command + "-launcher"), p / command }) {
            if (is_existing_file(candidate))
                return candidate;
        }
        return p / command;
    }
    return p;
}

// Without the parent test, a file called `codex` in the current folder would pass for the
// unresolved bare name `codex`.
bool is_usable_program(fs::path const& path)
{
    // A bare name that PATH did not resolve stays bare and is not a program.
    return path.has_parent_path() && is_existing_file(path);
}

Result<fs::path> configured_external_binary_path(AiProvider provider, ProviderConfig const& config)
{
    // A blank setting counts as unset. What happens then depends on the provider: Vantorix has no
    // fallback and fails, Codex Desktop is discovered, and the others use their command name,
    // which resolve_program_path looks up on PATH like a typed bare name.
    std::string value;
    if (config.external_binary && !text::is_blank(*config.external_binary)) {
        value = std::string(text::trim(*config.external_binary));
    } else if (provider == AiProvider::Vantorix) {
        return make_error(agent_setup_error(provider, "Binary Path is empty.", { "Current value: <empty>", provider_setup_hint(provider) }));
    } else if (provider == AiProvider::CodexDesktop) {
        // The found path needs no further check, since discovery only returns files it has just
        // seen to exist.
        if (auto found = discover_codex_desktop_cli_path())
            return *found;
        std::string checked = "Checked: ";
        auto candidates = codex_desktop_cli_candidates();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i > 0)
                checked += " | ";
            checked += path_text(candidates[i]);
        }
        return make_error(agent_setup_error(provider, "Codex Desktop bundled CLI was not found.",
            { "Current value: <empty>", checked, "Install Codex Desktop, or set Binary Path to Codex.app / the bundled codex executable.",
                provider_setup_hint(provider) }));
    } else {
        value = std::string(provider_command_name(provider));
    }
    auto path = resolve_program_path(provider, value);
    if (is_usable_program(path))
        return path;
    // The value passed on may be the default command name, so with a blank setting the message
    // shows, for example, "Current value: hermes".
    return make_error(runtime_binary_not_file_error(provider, value, path));
}

// The order is the order of preference: the shared folder comes before the user's own. The same
// list feeds the "Checked:" texts, so a place added here is both searched and reported. Without
// HOME only the first is listed.
std::vector<fs::path> codex_desktop_cli_candidates()
{
    std::vector<fs::path> candidates { fs::path("/Applications/Codex.app") / "Contents" / "Resources" / "codex" };
    if (auto home = environment_value("HOME"))
        candidates.push_back(fs::path(*home) / "Applications" / "Codex.app" / "Contents" / "Resources" / "codex");
    return candidates;
}

std::optional<fs::path> discover_codex_desktop_cli_path()
{
    for (auto const& candidate : codex_desktop_cli_candidates()) {
        if (is_existing_file(candidate))
            return candidate;
    }
    // PATH is the last resort, so an installed bundle wins over a separate `codex` command.
    return which_executable("codex");
}

ipc::ShapeRef provider_probe_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built once, on the first call, and then shared. The field names and the three source words
    // must match what probe_ai_chat_provider writes. The using-declaration above makes `text` mean
    // the shape function within this body, not the text helpers used elsewhere.
    static ipc::ShapeRef const shape = named("AiProviderProbe",
        object({ required("found", boolean()), required("source", words({ "custom", "auto", "none" })), required("resolvedPath", nullable(text())),
            required("checked", list(text())) }));
    return shape;
}

Json probe_ai_chat_provider(AiProvider provider, std::optional<std::string> const& custom_path)
{
    Json probe = Json::object();
    // A custom path is final: when it is not usable the probe answers found false with source
    // "custom" and does not try discovery, just as configured_external_binary_path does not fall
    // back.
    if (custom_path && !text::is_blank(*custom_path)) {
        auto path = resolve_program_path(provider, *custom_path);
        probe["found"] = is_usable_program(path);
        probe["source"] = "custom";
        probe["resolvedPath"] = path_text(path);
        probe["checked"] = Json::array({ path_text(path) });
        return probe;
    }
    std::optional<fs::path> found;
    if (provider == AiProvider::CodexDesktop)
        found = discover_codex_desktop_cli_path();
    else if (provider != AiProvider::Vantorix)
        found = which_executable(provider_command_name(provider));
    if (found) {
        probe["found"] = true;
        probe["source"] = "auto";
        probe["resolvedPath"] = path_text(*found);
        probe["checked"] = Json::array({ path_text(*found) });
        return probe;
    }
    Json checked = Json::array();
    if (provider == AiProvider::CodexDesktop) {
        for (auto const& candidate : codex_desktop_cli_candidates())
            checked.push_back(path_text(candidate));
    }
    checked.push_back(std::string(provider_command_name(provider)) + " (on PATH)");
    probe["found"] = false;
    probe["source"] = "none";
    probe["resolvedPath"] = nullptr;
    probe["checked"] = std::move(checked);
    return probe;
}

std::string runtime_binary_not_file_error(AiProvider provider, std::optional<std::string> const& raw, fs::path const& resolved)
{
    // Decides both the problem sentence and whether the PATH line is added. A raw value of
    // "hermes" gets both PATH texts, "/opt/hermes" gets the Binary Path sentence alone, and no
    // value at all is reported as the bundled runtime.
    bool const lookup = raw && is_path_lookup_request(*raw);
    std::string problem = lookup ? "PATH could not find the `" + std::string(provider_command_name(provider)) + "` command."
                                 : "Binary Path does not point to an existing executable file.";
    std::vector<std::string> details;
    details.push_back(raw ? "Current value: " + *raw : std::string("Current value: bundled runtime"));
    details.push_back("Resolved path: " + path_text(resolved));
    if (lookup)
        details.push_back(path_search_line());
    details.push_back(provider_setup_hint(provider));
    return agent_setup_error(provider, problem, details);
}

// Covers a program that was found but did not start. is_usable_program does not test the
// permission to execute, hence the advice to check it.
std::string runtime_launch_failed_error(AiProvider provider, fs::path const& program, std::string_view system_error)
{
    return agent_setup_error(provider, "Runtime process could not be started.",
        { "Binary: " + path_text(program), "System error: " + std::string(system_error), "Check that the file is executable and can start from a terminal.",
            provider_setup_hint(provider) });
}

}
