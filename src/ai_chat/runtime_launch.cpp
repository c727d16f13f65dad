/*
 * Turns a provider, its program and its configuration into a running child process and the
 * endpoint to reach it. launch_runtime_binary is the way in: it settles endpoint and token, has a
 * spawn request built, routes the child's output into pipes and spawns it. Hermes needs more than
 * the others: a Python and a source root are found from the program's path, and that Python runs
 * the embedded script with the port as argument and the token in its environment. Port and token
 * must be the same in the child and in the returned endpoint, so both are settled before the
 * request is built.
 */
#include "ai_chat/runtime_launch.hpp"

#include "ai_chat/executables.hpp"
#include "ai_chat/text.hpp"
#include "ai_chat/ws_url.hpp"
#include "core/text.hpp"

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

std::uint16_t endpoint_port(std::string_view endpoint, std::uint16_t fallback) { return ws_url_port(endpoint).value_or(fallback); }

}

// Only OpenClaw is told its port by argument: an endpoint that yields no port gives "--port
// 18789". Vantorix gets a bare "gateway" here, and the endpoint reaches it through the environment
// set in gateway_spawn_request.
std::vector<std::string> provider_launch_args(AiProvider provider, std::string_view endpoint)
{
    switch (provider) {
    case AiProvider::Vantorix:
        return { "gateway" };
    case AiProvider::Openclaw:
        return { "gateway", "run", "--port", std::to_string(endpoint_port(endpoint, openclaw_default_port)) };
    default:
        return {};
    }
}

std::string_view hermes_gateway_script()
{
    // The route checks the upgrade's Host and Origin before it accepts: a
    // browser always sends Origin, and a page that rebinds a name to
    // 127.0.0.1 cannot make its Host read 127.0.0.1 or localhost. The
    // address must carry the token (given in the environment, so that no
    // process list shows it, and taken out of it before Hermes runs),
    // compared in constant time; without one nothing is accepted. Closing
    // before accepting makes the server refuse the upgrade with 403.
    static constexpr std::string_view script = R"(
import hmac
import os
import sys

root = os.environ.get("HERMES_PYTHON_SRC_ROOT", "")
if root and root not in sys.path:
    sys.path.insert(0, root)
token = os.environ.pop("MIREVAN_HERMES_TOKEN", "").encode("utf-8", "surrogateescape")

from fastapi import FastAPI, WebSocket
from tui_gateway.ws import handle_ws
import uvicorn

app = FastAPI()

def local_request(ws):
    host = ws.headers.get("host", "")
    name = host.rsplit(":", 1)[0] if not host.startswith("[") else host
    return "origin" not in ws.headers and name in ("127.0.0.1", "localhost")

def token_matches(ws):
    given = ws.query_params.get("token", "").encode("utf-8", "surrogateescape")
    return bool(token) and hmac.compare_digest(given, token)

@app.websocket("/api/ws")
async def ws_endpoint(ws: WebSocket):
    if not local_request(ws) or not token_matches(ws):
        await ws.close(code=1008)
        return
    await handle_ws(ws)

port = int(sys.argv[1])
uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", proxy_headers=False)
)";
    return script;
}

std::vector<std::string> hermes_websocket_sidecar_args(std::uint16_t port) { return { "-c", std::string(hermes_gateway_script()), std::to_string(port) }; }

Result<fs::path> hermes_gateway_python_path(fs::path const& hermes)
{
    auto folder = hermes.parent_path();
    // A bare name such as "hermes" has no folder part; joined to an empty folder, "python3" would
    // be looked up in the current folder instead of next to the program.
    if (folder.empty())
        return make_error("cannot resolve hermes python from binary path: " + path_text(hermes));
    for (auto const* name : { "python3", "python" }) {
        if (is_existing_file(folder / name))
            return folder / name;
    }
    return make_error("cannot find python next to hermes binary: " + path_text(hermes));
}

Result<fs::path> hermes_gateway_source_root(fs::path const& hermes)
{
    // Climbs one level at a time, so the nearest match wins. For /opt/hermes-agent/venv/bin/hermes
    // the program itself, bin and venv are passed over, and /opt/hermes-agent is returned if it
    // holds tui_gateway/entry.py. A relative path runs out and ends as an empty path.
    for (fs::path candidate = hermes; !candidate.empty(); candidate = candidate.parent_path()) {
        if (is_existing_folder(candidate) && is_existing_file(candidate / "tui_gateway" / "entry.py"))
            return candidate;
        // The parent of "/" is "/" again, so without this check an absolute path with no match
        // would loop for ever.
        if (candidate == candidate.parent_path())
            break;
    }
    return make_error("cannot find Hermes tui_gateway source root above " + path_text(hermes));
}

bool hermes_home_has_config(fs::path const& folder) { return is_existing_file(folder / "config.yaml") || is_existing_file(folder / ".env"); }

// Picks between the folder around a source root named "hermes-agent" and ~/.hermes. One that
// already has a configuration wins, the surrounding folder first; if neither has, the surrounding
// folder is still preferred. With /srv/h/hermes-agent and a config.yaml only in ~/.hermes, the
// result is ~/.hermes. None comes back only when the root has another name and no home is known.
std::optional<fs::path> resolve_hermes_home(fs::path const& source_root, std::optional<fs::path> const& home)
{
    std::optional<fs::path> parent;
    if (source_root.filename() == "hermes-agent" && source_root.has_parent_path() && source_root.parent_path() != source_root)
        parent = source_root.parent_path();
    std::optional<fs::path> dot_hermes;
    if (home)
        dot_hermes = *home / ".hermes";
    if (parent && hermes_home_has_config(*parent))
        return parent;
    if (dot_hermes && hermes_home_has_config(*dot_hermes))
        return dot_hermes;
    if (parent)
        return parent;
    return dot_hermes;
}

std::string prepend_python_path(fs::path const& source_root, std::optional<std::string> const& inherited)
{
    std::string const root = source_root.string();
    // The root cannot be one entry of a ":" list when it holds ":" itself.
    if (root.find(':') != std::string::npos)
        return root;
    if (!inherited)
        return root;
    // The root goes first so that its modules are found before inherited ones of the same name:
    // "/opt/h" and "/a:/b" give "/opt/h:/a:/b".
    return root + ":" + *inherited;
}

std::string hermes_runtime_setup_error(fs::path const& hermes, std::string_view detail)
{
    return agent_setup_error(AiProvider::Hermes, "Hermes runtime folder is incomplete or cannot be started.",
        { "Binary: " + path_text(hermes), "Detail: " + std::string(detail),
            "The Hermes folder must include the gateway source and a python/python3 runtime next to the hermes binary.",
            provider_setup_hint(AiProvider::Hermes) });
}

Result<SpawnRequest> hermes_spawn_request(fs::path const& hermes, std::string const& endpoint, std::optional<std::string> const& token)
{
    // Both lookups come before anything is filled in, so a failure returns its bare text, which
    // launch_runtime_binary wraps in the setup message.
    MIREVAN_TRY_ASSIGN(auto python, hermes_gateway_python_path(hermes));
    MIREVAN_TRY_ASSIGN(auto root, hermes_gateway_source_root(hermes));
    SpawnRequest request;
    request.program = python;
    request.args = hermes_websocket_sidecar_args(endpoint_port(endpoint, hermes_default_port));
    request.working_dir = root;
    char const* inherited = std::getenv("PYTHONPATH");
    request.extra_env.emplace_back("PYTHONPATH", prepend_python_path(root, inherited ? std::optional<std::string>(inherited) : std::nullopt));
    // The script puts this folder at the front of sys.path when it is not there yet. That also
    // covers a root holding ":", which Python would split into wrong entries when reading
    // PYTHONPATH.
    request.extra_env.emplace_back("HERMES_PYTHON_SRC_ROOT", root.string());
    request.extra_env.emplace_back("HERMES_CWD", root.string());
    std::optional<fs::path> home;
    if (auto value = environment_value("HOME"))
        home = fs::path(*value);
    if (auto hermes_home = resolve_hermes_home(root, home))
        request.extra_env.emplace_back("HERMES_HOME", hermes_home->string());
    // Without a token the variable is not set here, and the script then refuses each connection
    // unless the child inherits one.
    if (token)
        request.extra_env.emplace_back("MIREVAN_HERMES_TOKEN", *token);
    return request;
}

SpawnRequest gateway_spawn_request(fs::path const& program, AiProvider provider, std::string const& endpoint)
{
    SpawnRequest request;
    request.program = program;
    request.args = provider_launch_args(provider, endpoint);
    request.extra_env.emplace_back("MIREVAN_PROVIDER", std::string(provider_command_name(provider)));
    request.extra_env.emplace_back("MIREVAN_WS_ENDPOINT", endpoint);
    return request;
}

namespace {

// A runtime's output is kept (its last bytes) so that one that ends while
// starting can say why; and it is asked to end with this program.
SpawnRequest supervised(SpawnRequest request)
{
    request.stdout_mode = StdioMode::Pipe;
    request.stderr_mode = StdioMode::Pipe;
    request.end_with_parent = EndWithParent::Yes;
    return request;
}

}

Result<LaunchedRuntime> launch_runtime_binary(fs::path const& program, AiProvider provider, ProviderConfig const& config)
{
    if (!is_existing_file(program))
        return make_error(runtime_binary_not_file_error(provider, std::nullopt, program));
    // Read once and used both for the child's port or environment and for the endpoint returned
    // below, so that the two cannot differ.
    auto const endpoint = configured_endpoint(provider, config);
    auto token = runtime_token(provider, config);
    LaunchedRuntime launched;
    if (provider == AiProvider::Hermes) {
        // Without a token of the user's the gateway would take any local
        // program's connection: this launch gets one of its own, which only
        // the gateway (in its environment) and this program know.
        if (!token) {
            auto made = random_access_token();
            if (!made)
                return make_error(hermes_runtime_setup_error(program, made.error()));
            token = std::move(*made);
        }
        auto request = hermes_spawn_request(program, endpoint, token);
        if (!request)
            return make_error(hermes_runtime_setup_error(program, request.error()));
        auto child = spawn_process(supervised(std::move(*request)));
        if (!child)
            return make_error(hermes_runtime_setup_error(program, "hermes websocket runtime launch failed: " + child.error()));
        launched.child = std::move(*child);
    } else {
        auto child = spawn_process(supervised(gateway_spawn_request(program, provider, endpoint)));
        if (!child)
            return make_error(runtime_launch_failed_error(provider, program, child.error()));
        launched.child = std::move(*child);
    }
    // The child's output goes into pipes, and a child that writes to a full pipe blocks until
    // someone reads it, so the reading is set up right after the spawn.
    launched.output = collect_output_tail(*launched.child);
    // The token here may be the one made above, and callers can learn it only from this value. The
    // time marks the runtime as launched by this program: ask_runtime tests for it before letting
    // the OpenClaw client wait out a starting gateway.
    launched.endpoint = RuntimeEndpoint { endpoint, token, std::chrono::steady_clock::now() };
    return launched;
}

}
