#pragma once

// The registry of agent runtime processes (Vantorix, OpenClaw, Hermes): per
// runtime provider, which process was started, for which settings, where it
// listens and how its last start ended. One per process, behind one lock
// that is only ever held for short in-memory steps.

#include "ai_chat/async.hpp"
#include "ai_chat/config.hpp"
#include "ai_chat/image.hpp"
#include "ai_chat/process.hpp"
#include "ai_chat/withdrawal.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace mirevan::ai_chat {

enum class RuntimeStatus {
    NotConfigured,
    Resolving,
    Starting,
    Ready,
    Failed,
    Stopped,
};

std::string_view runtime_status_word(RuntimeStatus status);

struct RuntimeEndpoint {
    std::string url;
    std::optional<std::string> token;
    // When this program started the runtime's process: a gateway may still
    // be starting for a while after it.
    std::optional<std::chrono::steady_clock::time_point> launched_at;

    bool operator==(RuntimeEndpoint const&) const = default;
};

// What a runtime was prepared with; a change restarts the runtime.
struct RuntimeConfigKey {
    RuntimeMode runtime_mode { RuntimeMode::ExternalBinary };
    std::optional<std::string> external_binary;
    std::string endpoint;
    std::optional<std::string> token;

    bool operator==(RuntimeConfigKey const&) const = default;
};

struct RuntimeEntry {
    // Present exactly while the status is ready.
    std::optional<RuntimeEndpoint> endpoint;
    // The runtime process we started and have not stopped yet.
    std::optional<ChildProcess> child;
    // The last output of that process.
    std::shared_ptr<OutputTail> output;
    std::optional<RuntimeConfigKey> config_key;
    RuntimeStatus status { RuntimeStatus::NotConfigured };
    // The error text of the last failed start.
    std::optional<std::string> message;
    // Earlier processes of this runtime still being stopped in the
    // background (after a settings change): a start waits for them, so that
    // one still holding the port is not taken for a runtime of its own.
    std::vector<std::shared_future<void>> stopping;
};

struct LaunchedRuntime {
    // Absent for an endpoint that runs on its own.
    std::optional<ChildProcess> child;
    RuntimeEndpoint endpoint;
    // What the process prints, when it is collected.
    std::shared_ptr<OutputTail> output;
};

// What a question hands the runtime client besides the question itself.
struct RuntimeQuestionContext {
    // Set when the asker may give the question up.
    WithdrawalPtr withdrawal;
    // For a runtime this program launched: whether its process still runs
    // (none: taken as running). A runtime that refuses a question because it
    // is still starting is asked again while it does.
    std::function<bool()> launched_alive;
    // Told when the runtime refused the question as still starting (true),
    // and when that is over (false): it took the question, or the question
    // ended otherwise.
    std::function<void(bool)> on_starting;
};

// The protocol side of the runtimes: starting a runtime's process and
// asking it a question over its WebSocket. The registry holds one; until
// one is installed the runtime providers answer a clear "not available"
// error.
class RuntimeClient {
public:
    virtual ~RuntimeClient() = default;

    // Starts the runtime's process; returns as soon as it is spawned.
    virtual Result<LaunchedRuntime> launch_runtime_binary(std::filesystem::path const& program, AiProvider provider, ProviderConfig const& config) = 0;

    // Asks one question over one connection; pieces of answer go to on_delta.
    virtual Task<Result<std::string>> ask_selected_provider(RuntimeEndpoint endpoint, AiProvider provider, ProviderConfig config,
        std::filesystem::path state_dir, std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta, RuntimeQuestionContext context)
        = 0;
};

inline constexpr std::string_view registry_poisoned_text = "ai runtime registry lock poisoned";

class AiRuntimeRegistry {
public:
    struct State {
        // Only the "bundled" runtime mode looks here (in "sidecars").
        std::optional<std::filesystem::path> resource_dir;
        // At most one entry per runtime provider; entries are never removed.
        std::map<AiProvider, RuntimeEntry> runtimes;
    };

    explicit AiRuntimeRegistry(std::optional<std::filesystem::path> resource_dir = std::nullopt);
    // Stops every runtime process still recorded.
    ~AiRuntimeRegistry();

    // Runs the work on the state under the lock. Work that throws leaves the
    // registry poisoned: this and every later call answer
    // "ai runtime registry lock poisoned".
    template<typename Work>
    auto with_lock(Work&& work) -> Result<std::invoke_result_t<Work, State&>>
    {
        using Value = std::invoke_result_t<Work, State&>;
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return make_error(std::string(registry_poisoned_text));
        try {
            if constexpr (std::is_void_v<Value>) {
                work(m_state);
                return {};
            } else {
                return work(m_state);
            }
        } catch (...) {
            m_poisoned = true;
            return make_error(std::string(registry_poisoned_text));
        }
    }

    void set_runtime_client(std::shared_ptr<RuntimeClient> client);
    std::shared_ptr<RuntimeClient> runtime_client() const;

private:
    mutable std::mutex m_mutex;
    bool m_poisoned { false };
    State m_state;
    std::shared_ptr<RuntimeClient> m_client;
};

// Marks the entry stopped and takes its process out (for the caller to
// stop once the lock is released).
std::optional<ChildProcess> stop_entry(RuntimeEntry& entry);

// Made once with the application handle (core/services.hpp).
std::shared_ptr<AiRuntimeRegistry> new_shared_runtime_registry();

RuntimeConfigKey runtime_config_key(AiProvider provider, ProviderConfig const& config);

// The configured token (trimmed) when not blank; else, for OpenClaw, the
// gateway token of its own file, for Vantorix the channel token of its
// security file; else none.
std::optional<std::string> runtime_token(AiProvider provider, ProviderConfig const& config);

// The token at channel_list > tavi > settings > token of a Vantorix
// security file, found by a line scan.
std::optional<std::string> scan_vantorix_security_token(std::string_view text);

// Ends the runtime's process group (SIGTERM, then SIGKILL after the grace
// period) and reaps the runtime; errors are ignored.
void stop_runtime_process(std::optional<ChildProcess> child, std::chrono::milliseconds grace = std::chrono::seconds(2));
// Stops every runtime of the registry and waits for them (on quit).
void stop_all_runtimes(AiRuntimeRegistry& registry);
// The same on a background thread; the caller does not wait. The future is
// ready once the process has ended.
std::shared_future<void> stop_runtime_process_detached(ChildProcess child);

// Reuses the runtime recorded for these settings, or (re)starts it through
// the registry's runtime client, recording each step's status.
Result<RuntimeEndpoint> ensure_runtime_endpoint(AiRuntimeRegistry& registry, AiProvider provider, ProviderConfig const& config);

// Whether a runtime this program launches is waited for until it accepts
// connections before it is asked anything: every runtime provider's. A
// gateway may take minutes to open its port on a busy machine (OpenClaw's
// Node start, Hermes' Python imports), longer than a connection's retries.
bool runtime_waits_for_start(AiProvider provider);

// The longest wait for a launched runtime to open its port.
inline constexpr std::chrono::seconds runtime_start_limit { 300 };

// Whether something accepts a TCP connection at the endpoint's host and
// port (the port of the address, else the scheme's), within the limit.
bool endpoint_answers(std::string_view url, std::chrono::milliseconds limit = std::chrono::seconds(1));

// While the runtime that ensure_runtime_endpoint launched for this provider
// is starting (alive, port not yet open), waits for it, and marks it ready
// once it answers. Fails at once with the process's last output when it
// ends, and after `limit` when it never opens its port. Gives the endpoint
// to use: its launch time is the moment the port opened, so that the
// runtime's own start-up refusals are still tried again. Blocks: run it
// off the event loop. A question withdrawn meanwhile stops waiting.
Result<RuntimeEndpoint> wait_for_runtime_start(AiRuntimeRegistry& registry, AiProvider provider, RuntimeEndpoint endpoint,
    std::chrono::milliseconds limit = runtime_start_limit, WithdrawalPtr withdrawal = nullptr);

// The process of the runtime the registry holds for the provider, when
// this program launched it: its id, none without one.
std::optional<pid_t> launched_runtime_pid(AiRuntimeRegistry& registry, AiProvider provider);
// Whether that process (by its id) is still the provider's and still runs.
bool launched_runtime_alive(AiRuntimeRegistry& registry, AiProvider provider, pid_t pid);
// Records that the provider's launched runtime (by its id) refuses
// questions because it is still starting (status "starting" with the
// starting text), or that it took one (status "ready"). Whether the status
// changed.
bool mark_runtime_starting(AiRuntimeRegistry& registry, AiProvider provider, pid_t pid, bool starting);

// The text a runtime provider answers while no runtime client is installed.
std::string runtime_not_available_text(AiProvider provider);

}
