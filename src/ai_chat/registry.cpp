/*
 * Decides which agent runtime a question talks to and keeps its process under control from launch
 * to stop. ensure_runtime_endpoint compares the current settings with the recorded entry, then
 * reuses that runtime, adopts one already listening, or launches a new one through the
 * RuntimeClient. A launched runtime is recorded as starting, and wait_for_runtime_start polls its
 * port until it is ready, has died or time runs out. Entries are read and changed under the
 * registry lock, while probing ports, launching and stopping happen outside it. A start takes the
 * provider's start mutex first and the registry lock inside it, so the two must not be taken in
 * the opposite order.
 */
#include "ai_chat/registry.hpp"

#include "ai_chat/executables.hpp"
#include "ai_chat/runtime_protocol.hpp"
#include "ai_chat/openclaw_config.hpp"
#include "ai_chat/ws_url.hpp"
#include "core/text.hpp"
#include "core/files.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <thread>
#include <vector>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

// Indexed by the numeric value of RuntimeStatus, so the order must match the enum: Ready is 3 and
// gives "ready". A new status needs its word at the same position.
constexpr std::array<std::string_view, 6> status_words { "not_configured", "resolving", "starting", "ready", "failed", "stopped" };

// Starts of one provider's runtime are serialised, so that two questions
// arriving together do not both start a process and leave one unrecorded.
std::mutex& start_mutex(AiProvider provider)
{
    // Shared by the whole process rather than held per registry. provider_index must stay below 7
    // for each provider, so a longer provider list needs a larger array.
    static std::array<std::mutex, 7> mutexes;
    return mutexes[provider_index(provider)];
}

// The first variable that yields a path wins, without checking that the file exists. With
// VANTORIX_CONFIG=/etc/v/config.json the result is /etc/v/.security.yml.
std::optional<fs::path> vantorix_security_file()
{
    if (auto home = environment_value("VANTORIX_HOME"))
        return fs::path(*home) / ".security.yml";
    if (auto config = environment_value("VANTORIX_CONFIG")) {
        // A bare file name such as "config.json" has no parent path; the search then falls through
        // to HOME instead of looking in the working directory.
        auto parent = fs::path(*config).parent_path();
        if (!parent.empty())
            return parent / ".security.yml";
    }
    if (auto home = environment_value("HOME"))
        return fs::path(*home) / ".vantorix" / ".security.yml";
    return std::nullopt;
}

// Reads the file afresh on each call, so an edited token is seen the next time runtime_config_key
// is built. A missing path, an unreadable file or text that is not UTF-8 all count as having no
// token.
std::optional<std::string> vantorix_file_token()
{
    auto path = vantorix_security_file();
    if (!path)
        return std::nullopt;
    auto text = read_file(*path);
    if (!text || !text::is_valid_utf8(*text))
        return std::nullopt;
    return scan_vantorix_security_token(*text);
}

// What resolve_runtime hands back to ensure_runtime_endpoint. For an external endpoint, child and
// output stay empty, which later tells the registry that there is no process to stop or watch.
struct ResolvedRuntime {
    std::optional<ChildProcess> child;
    RuntimeEndpoint endpoint;
    std::shared_ptr<OutputTail> output;
};

// Modes in which this program starts the runtime's process itself.
bool launches_process(RuntimeMode mode) { return mode != RuntimeMode::ExternalEndpoint; }

// Tries one TCP connection without blocking past the deadline, then closes it; nothing is sent.
// The deadline is a point in time, not a duration, so that several addresses tried in turn share
// one limit.
bool connects_within(addrinfo const& address, std::chrono::steady_clock::time_point deadline)
{
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    // EINPROGRESS means the non-blocking connect is still under way; another error is final and
    // leaves connected false.
    if (!connected && errno == EINPROGRESS) {
        pollfd entry { fd, POLLOUT, 0 };
        while (true) {
            // Worked out again on each pass, so a signal that interrupts poll does not restart the
            // full wait. Once the deadline has passed the value is clamped to 0, which makes poll
            // check once and return; a negative value would make it wait without end.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready > 0) {
                // A writable socket only means that the attempt is over. SO_ERROR tells whether it
                // succeeded: a refused connection also wakes poll.
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    if (connected) {
        // Nobody listens on a port in the ephemeral range, and the kernel
        // picked that same port as this socket's own: TCP connected the
        // socket to itself. That is no runtime answering.
        sockaddr_storage self {};
        sockaddr_storage peer {};
        socklen_t self_length = sizeof self;
        socklen_t peer_length = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_length) == 0
            && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 && self_length == peer_length
            && std::memcmp(&self, &peer, self_length) == 0)
            connected = false;
    }
    ::close(fd);
    return connected;
}

// The entry's runtime is starting: its process lives and has not opened
// its port yet.
std::string starting_text(AiProvider provider) { return std::string(provider_display_name(provider)) + " runtime is starting"; }

// Turns the settings into an endpoint, launching a process unless the mode is ExternalEndpoint. It
// touches no registry state: the caller passes in the resource folder and client it read earlier,
// so the launch runs without the registry lock.
Result<ResolvedRuntime> resolve_runtime(AiProvider provider, ProviderConfig const& config, std::optional<fs::path> const& resource_dir,
    std::shared_ptr<RuntimeClient> const& client)
{
    if (is_cli_provider(provider))
        return make_error(std::string(provider_display_name(provider)) + " uses per-request CLI execution and has no websocket runtime");
    auto launch = [&](fs::path const& program) -> Result<ResolvedRuntime> {
        if (!client)
            return make_error(runtime_not_available_text(provider));
        MIREVAN_TRY_ASSIGN(auto launched, client->launch_runtime_binary(program, provider, config));
        return ResolvedRuntime { std::move(launched.child), std::move(launched.endpoint), std::move(launched.output) };
    };
    switch (config.runtime_mode) {
    case RuntimeMode::ExternalBinary: {
        MIREVAN_TRY_ASSIGN(auto program, configured_external_binary_path(provider, config));
        return launch(program);
    }
    case RuntimeMode::ExternalEndpoint:
        // Needs no client and leaves launched_at empty, so wait_for_runtime_start returns at once
        // for this endpoint.
        return ResolvedRuntime { std::nullopt, RuntimeEndpoint { configured_endpoint(provider, config), runtime_token(provider, config) } };
    case RuntimeMode::Bundled:
        if (!resource_dir)
            return make_error("resource directory is not configured");
        return launch(*resource_dir / "sidecars" / std::string(provider_id(provider)));
    }
    return make_error("unknown runtime mode");
}

}

std::string_view runtime_status_word(RuntimeStatus status) { return status_words[static_cast<std::size_t>(status)]; }

AiRuntimeRegistry::AiRuntimeRegistry(std::optional<fs::path> resource_dir)
{
    m_state.resource_dir = std::move(resource_dir);
}

// Stops the processes one after another, each with its own grace period. After stop_all_runtimes
// the entries hold no child, and this loop has nothing left to do.
AiRuntimeRegistry::~AiRuntimeRegistry()
{
    // No runtime outlives the program that started it.
    for (auto& [provider, entry] : m_state.runtimes)
        stop_runtime_process(std::exchange(entry.child, std::nullopt));
}

void AiRuntimeRegistry::set_runtime_client(std::shared_ptr<RuntimeClient> client)
{
    std::lock_guard lock(m_mutex);
    m_client = std::move(client);
}

std::shared_ptr<RuntimeClient> AiRuntimeRegistry::runtime_client() const
{
    // Hands out a shared pointer under the lock, so a caller can use the client after the lock is
    // released even if set_runtime_client replaces it meanwhile.
    std::lock_guard lock(m_mutex);
    return m_client;
}

std::shared_ptr<AiRuntimeRegistry> new_shared_runtime_registry()
{
    // The shell reports no resource folder, so the "bundled" mode has no
    // sidecars to start (every load of the settings selects
    // "external_binary" anyway).
    auto registry = std::make_shared<AiRuntimeRegistry>(std::nullopt);
    registry->set_runtime_client(make_runtime_client());
    return registry;
}

// Builds the value that decides between reuse and restart. All four fields are compared, so a
// changed external_binary restarts the runtime even in a mode that does not use it.
RuntimeConfigKey runtime_config_key(AiProvider provider, ProviderConfig const& config)
{
    RuntimeConfigKey key;
    key.runtime_mode = config.runtime_mode;
    key.external_binary = config.external_binary;
    // The default address is filled in here, so leaving the endpoint unset and writing out that
    // same default give equal keys and no restart.
    key.endpoint = config.endpoint ? *config.endpoint : default_ws_url(provider);
    // The resolved token, not just the configured one: a new token in a provider's own file also
    // changes the key and leads to a restart.
    key.token = runtime_token(provider, config);
    return key;
}

std::optional<std::string> runtime_token(AiProvider provider, ProviderConfig const& config)
{
    if (config.token && !text::is_blank(*config.token))
        return std::string(text::trim(*config.token));
    if (provider == AiProvider::Openclaw)
        return load_openclaw_gateway_settings().token;
    if (provider == AiProvider::Vantorix)
        return vantorix_file_token();
    return std::nullopt;
}

// Keeps a stack of (indentation, key) pairs for the keys enclosing the current line. With
// channel_list at 0 spaces, tavi at 2, settings at 4 and token: "abc" at 6, the stack reaches four
// entries matching the wanted names, and abc is returned. Keys on the same path in another order
// or at another depth do not match.
std::optional<std::string> scan_vantorix_security_token(std::string_view text)
{
    static constexpr std::array<std::string_view, 4> wanted { "channel_list", "tavi", "settings", "token" };
    std::vector<std::pair<std::size_t, std::string>> stack;
    std::size_t start = 0;
    // The bound is inclusive so that empty text or a last line without a newline still gets its
    // pass; setting start to size + 1 then ends the loop.
    while (start <= text.size()) {
        auto newline = text.find('\n', start);
        auto line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        start = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        auto t = text::trim_end(line);
        auto c = text::trim_start(t);
        if (c.empty() || c.starts_with('#'))
            continue;
        // Only spaces count as indentation, so a tab ends the count.
        std::size_t indentation = 0;
        while (indentation < line.size() && line[indentation] == ' ')
            ++indentation;
        // Drops siblings and deeper keys before the new key goes on, leaving just its ancestors.
        // After settings at 4, a key at 2 removes both settings and the earlier key at 2. Lines
        // without a colon also close deeper levels but add nothing themselves.
        while (!stack.empty() && stack.back().first >= indentation)
            stack.pop_back();
        auto colon = c.find(':');
        if (colon == std::string_view::npos)
            continue;
        stack.emplace_back(indentation, std::string(text::trim(c.substr(0, colon))));
        if (stack.size() != wanted.size())
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            matches = matches && stack[i].second == wanted[i];
        if (!matches)
            continue;
        // Everything after the first colon belongs to the value, so token: a:b gives a:b. An empty
        // value ends the scan without a token; later lines are not tried.
        auto value = text::trim(c.substr(colon + 1));
        if (value.empty())
            return std::nullopt;
        while (value.starts_with('"'))
            value.remove_prefix(1);
        while (value.ends_with('"'))
            value.remove_suffix(1);
        while (value.starts_with('\''))
            value.remove_prefix(1);
        while (value.ends_with('\''))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

// Blocks for up to the grace period plus the final reaping, so callers must not hold the registry
// lock. An absent child or a pid of zero or less is ignored.
void stop_runtime_process(std::optional<ChildProcess> child, std::chrono::milliseconds grace)
{
    if (!child || child->pid() <= 0)
        return;
    child->close_stdin();
    // The runtime and whatever it started share its process group: ask them
    // all to end, then force those that did not.
    if (!child->signal_group(SIGTERM))
        return;
    // Polls every 10 ms, so a runtime that ends promptly costs little of the grace period. The
    // loop watches the runtime itself, not its helpers: once it has exited, SIGKILL goes to
    // whatever is left of the group.
    auto const deadline = std::chrono::steady_clock::now() + grace;
    while (!child->has_exited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Not reaped yet, so the group id cannot have been reused.
    (void)child->signal_group(SIGKILL);
    (void)child->wait();
}

// Must run under the registry lock, since it edits a shared entry. Clearing config_key and
// endpoint keeps ensure_runtime_endpoint from reusing the entry. The stopping list is left alone,
// so a later start still waits for earlier processes.
std::optional<ChildProcess> stop_entry(RuntimeEntry& entry)
{
    auto child = std::exchange(entry.child, std::nullopt);
    entry.output.reset();
    entry.endpoint.reset();
    entry.config_key.reset();
    entry.message.reset();
    entry.status = RuntimeStatus::Stopped;
    return child;
}

void stop_all_runtimes(AiRuntimeRegistry& registry)
{
    // Takes all processes out in one short locked step; the slow stopping follows after the lock
    // is released.
    auto children = registry.with_lock([](AiRuntimeRegistry::State& state) {
        std::vector<ChildProcess> taken;
        for (auto& [provider, entry] : state.runtimes) {
            if (auto child = stop_entry(entry))
                taken.push_back(std::move(*child));
        }
        return taken;
    });
    if (!children)
        return;
    // Stopped side by side: each may take its grace period.
    std::vector<std::thread> stoppers;
    for (auto& child : *children) {
        try {
            // Each thread refers to its element of children, so the vector must neither change nor
            // go away before the joins below. If no thread can be started, the process is stopped
            // right here instead.
            stoppers.emplace_back([&child] { stop_runtime_process(std::move(child)); });
        } catch (...) {
            stop_runtime_process(std::move(child));
        }
    }
    for (auto& stopper : stoppers)
        stopper.join();
}

std::shared_future<void> stop_runtime_process_detached(ChildProcess child)
{
    // Process and promise are held through shared pointers because the thread may outlive this
    // call. They are created before the try block so that the fallback can still reach the process
    // if the thread cannot start.
    auto shared = std::make_shared<ChildProcess>(std::move(child));
    auto stopped = std::make_shared<std::promise<void>>();
    // A shared future lets more than one party wait for the same stop. It comes from a promise, so
    // dropping it does not block.
    auto future = stopped->get_future().share();
    try {
        std::thread([shared, stopped] {
            stop_runtime_process(std::move(*shared));
            stopped->set_value();
        }).detach();
    } catch (...) {
        // Without a thread the stop happens here; it is quick after SIGKILL.
        stop_runtime_process(std::move(*shared));
        stopped->set_value();
    }
    return future;
}

std::string runtime_not_available_text(AiProvider provider)
{
    return std::string(provider_display_name(provider))
        + " runtime connections are not available yet in this build of Mirevan. Choose OpenCode, Claude Code, Codex or Codex Desktop in "
          "Settings > AI Chat.";
}

bool runtime_waits_for_start(AiProvider provider) { return is_runtime_provider(provider); }

// Opens and closes a bare TCP connection; no WebSocket handshake takes place, so a true result
// says that something listens, not what it is. An address that cannot be parsed or looked up gives
// false.
bool endpoint_answers(std::string_view url, std::chrono::milliseconds limit)
{
    auto target = parse_ws_url(url);
    if (!target)
        return false;
    // Taken before the name lookup, so time spent there counts against the limit. If the lookup
    // uses it up, no address is tried.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    addrinfo hints {};
    // Accepts IPv4 and IPv6; a host name may resolve to both while the runtime listens on just one
    // of them, so the loop below tries each in turn.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target->host.c_str(), std::to_string(target->port).c_str(), &hints, &found) != 0)
        return false;
    bool answers = false;
    for (auto* address = found; address && !answers && std::chrono::steady_clock::now() < deadline; address = address->ai_next)
        answers = connects_within(*address, deadline);
    ::freeaddrinfo(found);
    return answers;
}

// Looks for a reusable runtime twice, first without and then with the start mutex, and starts one
// only if both checks fail. The entry passes through Resolving and Starting to Ready or Failed,
// though a launched runtime that is waited for is still Starting on return; the caller then goes
// through wait_for_runtime_start.
Result<RuntimeEndpoint> ensure_runtime_endpoint(AiRuntimeRegistry& registry, AiProvider provider, ProviderConfig const& config)
{
    auto const key = runtime_config_key(provider, config);
    struct Reusable {
        RuntimeEndpoint endpoint;
        // A runtime that was found running on its own: used while it answers.
        bool check_port { false };
    };
    // Runs under the registry lock and therefore only reads memory and the process state. A failed
    // start has cleared the endpoint, so the next question does not reuse it and tries a new
    // start.
    auto reuse = [&](AiRuntimeRegistry::State& state) -> std::optional<Reusable> {
        auto it = state.runtimes.find(provider);
        if (it == state.runtimes.end() || !it->second.config_key || *it->second.config_key != key || !it->second.endpoint)
            return std::nullopt;
        if (it->second.child) {
            // A runtime whose process has died is started again.
            if (it->second.child->has_exited())
                return std::nullopt;
            return Reusable { *it->second.endpoint, false };
        }
        // No child in a launching mode means the runtime was found already listening and may
        // vanish unnoticed, so its port is probed before reuse. A configured external endpoint is
        // returned without a probe.
        return Reusable { *it->second.endpoint, launches_process(config.runtime_mode) };
    };
    // Called outside the registry lock, because the probe can take up to a second and would hold
    // up the other providers.
    auto usable = [&](std::optional<Reusable> const& found) { return found && (!found->check_port || endpoint_answers(found->endpoint.url)); };
    MIREVAN_TRY_ASSIGN(auto reusable, registry.with_lock(reuse));
    if (usable(reusable))
        return reusable->endpoint;

    // Starts of one provider are serialised: questions arriving together
    // share one start.
    std::lock_guard start_lock(start_mutex(provider));
    struct Taken {
        std::optional<Reusable> reusable;
        std::optional<ChildProcess> old_child;
        std::vector<std::shared_future<void>> stopping;
        std::optional<fs::path> resource_dir;
    };
    // Another question may have started the runtime while this one waited.
    MIREVAN_TRY_ASSIGN(auto taken, registry.with_lock([&](AiRuntimeRegistry::State& state) {
        Taken result;
        result.reusable = reuse(state);
        result.resource_dir = state.resource_dir;
        return result;
    }));
    if (usable(taken.reusable))
        return taken.reusable->endpoint;
    // Claims the entry for this start. With the endpoint cleared, other questions for this
    // provider fail the first check and queue at the start mutex, while status readers see
    // Resolving.
    MIREVAN_TRY_ASSIGN(taken, registry.with_lock([&](AiRuntimeRegistry::State& state) {
        Taken result;
        auto& entry = state.runtimes[provider];
        result.old_child = std::exchange(entry.child, std::nullopt);
        result.stopping = std::exchange(entry.stopping, {});
        entry.output.reset();
        entry.endpoint.reset();
        entry.config_key = key;
        entry.message.reset();
        entry.status = RuntimeStatus::Resolving;
        result.resource_dir = state.resource_dir;
        return result;
    }));

    // The old process and those still being stopped must be gone before the port is probed below;
    // otherwise a dying runtime would answer and be adopted as a running one.
    if (taken.old_child)
        stop_runtime_process(std::move(taken.old_child));
    for (auto const& stop : taken.stopping)
        stop.wait();

    // A runtime already listening where ours would (started by the user, or
    // left by an earlier run) is used as it is: a second one could not
    // take the port and would end at once.
    if (launches_process(config.runtime_mode)) {
        auto const endpoint = configured_endpoint(provider, config);
        if (endpoint_answers(endpoint)) {
            // The empty launched_at marks a runtime this program did not start, and no child is
            // recorded: it is not waited for, and neither a settings change nor quitting stops it.
            RuntimeEndpoint found { endpoint, runtime_token(provider, config), std::nullopt };
            MIREVAN_TRY(registry.with_lock([&](AiRuntimeRegistry::State& state) {
                auto& entry = state.runtimes[provider];
                entry.endpoint = found;
                entry.config_key = key;
                entry.status = RuntimeStatus::Ready;
            }));
            return found;
        }
    }

    MIREVAN_TRY(registry.with_lock([&](AiRuntimeRegistry::State& state) { state.runtimes[provider].status = RuntimeStatus::Starting; }));

    auto resolved = resolve_runtime(provider, config, taken.resource_dir, registry.runtime_client());
    if (!resolved) {
        // Refers to the text inside resolved, so it has to be recorded before take_error moves the
        // error out below.
        auto const& message = resolved.error();
        MIREVAN_TRY(registry.with_lock([&](AiRuntimeRegistry::State& state) {
            auto& entry = state.runtimes[provider];
            entry.endpoint.reset();
            entry.child.reset();
            entry.output.reset();
            entry.config_key = key;
            entry.message = message;
            entry.status = RuntimeStatus::Failed;
        }));
        return std::move(resolved).take_error();
    }

    auto endpoint = resolved->endpoint;
    // Held in a local until the recording step runs. If the registry is already poisoned, that
    // step is skipped and the process is still here to be stopped.
    auto child = std::move(resolved->child);
    // A launched runtime that is waited for stays "starting" until its port
    // opens (wait_for_runtime_start).
    bool const starting = child && endpoint.launched_at && runtime_waits_for_start(provider);
    // A single locked step makes endpoint, process, output and status visible together, so a
    // waiting question cannot see Starting without the process it should watch.
    auto recorded = registry.with_lock([&](AiRuntimeRegistry::State& state) {
        auto& entry = state.runtimes[provider];
        entry.endpoint = endpoint;
        entry.child = std::move(child);
        entry.output = resolved->output;
        entry.config_key = key;
        entry.message.reset();
        if (starting)
            entry.message = starting_text(provider);
        entry.status = starting ? RuntimeStatus::Starting : RuntimeStatus::Ready;
    });
    if (!recorded) {
        // The registry cannot record the new process: do not leave it
        // running where nothing would ever stop it.
        if (child)
            (void)stop_runtime_process_detached(std::move(*child));
        return std::move(recorded).take_error();
    }
    return endpoint;
}

// The id is given even if the process has already exited but is still recorded;
// launched_runtime_alive answers whether it runs. A poisoned registry gives none.
std::optional<pid_t> launched_runtime_pid(AiRuntimeRegistry& registry, AiProvider provider)
{
    auto pid = registry.with_lock([&](AiRuntimeRegistry::State& state) -> std::optional<pid_t> {
        auto it = state.runtimes.find(provider);
        if (it == state.runtimes.end() || !it->second.child)
            return std::nullopt;
        return it->second.child->pid();
    });
    return pid ? *pid : std::nullopt;
}

bool launched_runtime_alive(AiRuntimeRegistry& registry, AiProvider provider, pid_t pid)
{
    auto alive = registry.with_lock([&](AiRuntimeRegistry::State& state) {
        auto it = state.runtimes.find(provider);
        // Comparing the id keeps a question that began with one process from taking its
        // replacement, started after a settings change, for the same one.
        return it != state.runtimes.end() && it->second.child && it->second.child->pid() == pid && !it->second.child->has_exited();
    });
    return alive && *alive;
}

// Moves only between Ready and Starting, so a late report cannot revive an entry that is Failed or
// Stopped. Repeating the same report returns false, which lets a caller announce just real
// changes.
bool mark_runtime_starting(AiRuntimeRegistry& registry, AiProvider provider, pid_t pid, bool starting)
{
    auto changed = registry.with_lock([&](AiRuntimeRegistry::State& state) {
        auto it = state.runtimes.find(provider);
        if (it == state.runtimes.end() || !it->second.child || it->second.child->pid() != pid || !it->second.endpoint)
            return false;
        auto& entry = it->second;
        auto const wanted = starting ? RuntimeStatus::Starting : RuntimeStatus::Ready;
        auto const other = starting ? RuntimeStatus::Ready : RuntimeStatus::Starting;
        if (entry.status != other)
            return false;
        entry.status = wanted;
        if (starting)
            entry.message = starting_text(provider);
        else
            entry.message.reset();
        return true;
    });
    return changed && *changed;
}

// Each round takes a snapshot under the lock, then judges it and probes the port without the lock.
// Several questions may wait side by side: whichever first sees the port open or the process dead
// records it, and the others find that status on their next round.
Result<RuntimeEndpoint> wait_for_runtime_start(AiRuntimeRegistry& registry, AiProvider provider, RuntimeEndpoint endpoint,
    std::chrono::milliseconds limit, WithdrawalPtr withdrawal)
{
    using Clock = std::chrono::steady_clock;
    if (!runtime_waits_for_start(provider) || !endpoint.launched_at)
        return endpoint;
    auto const deadline = Clock::now() + limit;
    bool waited = false;
    while (true) {
        struct Look {
            RuntimeStatus status { RuntimeStatus::NotConfigured };
            std::optional<std::string> message;
            std::optional<ExitStatus> ended;
            std::shared_ptr<OutputTail> output;
            pid_t pid { -1 };
        };
        MIREVAN_TRY_ASSIGN(auto look, registry.with_lock([&](AiRuntimeRegistry::State& state) {
            Look result;
            auto it = state.runtimes.find(provider);
            if (it == state.runtimes.end())
                return result;
            auto& entry = it->second;
            result.status = entry.status;
            result.message = entry.message;
            result.output = entry.output;
            if (entry.child) {
                result.pid = entry.child->pid();
                result.ended = entry.child->ended_status();
            }
            return result;
        }));
        // Another waiting question has already recorded the failure, so this one returns the same
        // text instead of composing its own.
        if (look.status == RuntimeStatus::Failed && look.message)
            return make_error(*look.message);
        // The new launch time goes into this caller's copy alone. A question that did not have to
        // wait keeps the original time, as the registry does.
        if (look.status != RuntimeStatus::Starting) {
            // Ready (another question saw the port open), or replaced.
            if (waited)
                endpoint.launched_at = Clock::now();
            return endpoint;
        }
        // Checked before the port: once the process is dead, an answer there would come from some
        // other program.
        if (look.ended) {
            std::vector<std::string> details { "Endpoint: " + endpoint.url,
                "Exit status: " + (look.ended->exited ? std::to_string(look.ended->code) : std::string("terminated by signal")) };
            if (look.output) {
                // The pipes may still hold its last words (a helper it left
                // may hold them open: not waited for long).
                look.output->wait_closed(std::chrono::seconds(1));
                if (auto err = look.output->text(OutputTail::Stream::Err); !err.empty())
                    details.push_back("stderr (last output): " + err);
                if (auto out = look.output->text(OutputTail::Stream::Out); !out.empty())
                    details.push_back("stdout (last output): " + out);
            }
            details.push_back(provider_setup_hint(provider));
            auto message = agent_setup_error(provider, "Runtime process exited while starting.", details);
            // Collecting output may have taken a second, in which the runtime could have been
            // replaced. Status and pid are checked again so that an old failure is not written
            // over a newer start. The dead child stays recorded until the next start takes it out.
            MIREVAN_TRY(registry.with_lock([&](AiRuntimeRegistry::State& state) {
                auto& entry = state.runtimes[provider];
                if (entry.status != RuntimeStatus::Starting || !entry.child || entry.child->pid() != look.pid)
                    return;
                entry.endpoint.reset();
                entry.message = message;
                entry.status = RuntimeStatus::Failed;
            }));
            return make_error(message);
        }
        // The same recheck applies here: the probe ran without the lock, so the entry is marked
        // ready only if it still holds the process seen in this round.
        if (endpoint_answers(endpoint.url)) {
            MIREVAN_TRY(registry.with_lock([&](AiRuntimeRegistry::State& state) {
                auto& entry = state.runtimes[provider];
                if (entry.status != RuntimeStatus::Starting || !entry.child || entry.child->pid() != look.pid)
                    return;
                entry.message.reset();
                entry.status = RuntimeStatus::Ready;
            }));
            endpoint.launched_at = Clock::now();
            return endpoint;
        }
        // Tested after the probe, so even a limit of zero gets one attempt. The status stays
        // Starting and the process keeps running, which lets a later question reuse it and wait
        // again.
        if (Clock::now() >= deadline) {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            return make_error(agent_setup_error(provider, "Runtime did not open its port in time.",
                { "Endpoint: " + endpoint.url, "Waited: " + std::to_string(seconds) + "s; the runtime is still starting.",
                    provider_setup_hint(provider) }));
        }
        // Ends this question's wait and leaves the entry and process untouched, as other questions
        // may be waiting for the same runtime.
        if (is_withdrawn(withdrawal))
            return make_error(std::string(withdrawn_text));
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}
