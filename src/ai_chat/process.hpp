#pragma once

// Child processes for the AI chat: started with posix_spawn from an
// argument list (never through a shell), each in a process group of its
// own so that a time limit can end the whole group.

#include "ai_chat/withdrawal.hpp"
#include "core/result.hpp"

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirevan::ai_chat {

enum class StdioMode {
    Null,
    Pipe,
};

// Whether the child is asked to end (SIGTERM) when this program ends,
// however it ends: a long-lived runtime must not outlive a crashed program
// and keep holding its port.
enum class EndWithParent {
    No,
    Yes,
};

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;
    // The child's current folder; none keeps ours.
    std::optional<std::filesystem::path> working_dir;
    // Added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
    StdioMode stdin_mode { StdioMode::Null };
    StdioMode stdout_mode { StdioMode::Null };
    StdioMode stderr_mode { StdioMode::Null };
    EndWithParent end_with_parent { EndWithParent::No };
};

struct ExitStatus {
    // True when the process exited on its own; false when a signal ended it.
    bool exited { false };
    int code { 0 };
    int signal { 0 };

    bool success() const { return exited && code == 0; }
};

// A started child. Dropping the handle closes our ends of its pipes and
// never kills it; a child that was not waited for is reaped in the
// background so that it does not linger as a zombie.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool reaped() const { return m_reaped; }

    // Our ends of the pipes (-1 when not piped or already taken).
    int stdin_fd() const { return m_stdin_fd; }
    int stdout_fd() const { return m_stdout_fd; }
    int stderr_fd() const { return m_stderr_fd; }
    void close_stdin();
    // Hands our end of a pipe over to the caller (-1 when there is none).
    int take_stdin_fd() { return std::exchange(m_stdin_fd, -1); }
    int take_stdout_fd() { return std::exchange(m_stdout_fd, -1); }
    int take_stderr_fd() { return std::exchange(m_stderr_fd, -1); }

    // Sends the signal to the child's whole process group.
    Result<void> signal_group(int signal);
    // Whether the child has ended, without reaping it.
    bool has_exited();
    // How the child ended, without reaping it; none while it still runs.
    std::optional<ExitStatus> ended_status();
    // Blocks until the child has ended and reaps it.
    Result<ExitStatus> wait();

private:
    void release();

    pid_t m_pid { -1 };
    int m_stdin_fd { -1 };
    int m_stdout_fd { -1 };
    int m_stderr_fd { -1 };
    bool m_reaped { false };
};

// The last bytes a long-lived child printed on its standard output and
// error. They are read on a thread of their own until the pipes close, so
// that the child never blocks on a full pipe and nothing grows without end.
class OutputTail {
public:
    enum class Stream {
        Out,
        Err,
    };

    explicit OutputTail(std::size_t limit)
        : m_limit(limit)
    {
    }
    void append(Stream stream, std::string_view bytes);
    // The kept bytes of the stream as UTF-8 (invalid sequences replaced),
    // trimmed.
    std::string text(Stream stream) const;
    // Both streams have ended (or are not read).
    void set_closed();
    // Waits at most the limit for both streams to end.
    bool wait_closed(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_closed_changed;
    bool m_closed { false };
    std::string m_bytes[2];
    std::size_t m_limit;
};

// Takes the child's output pipes and keeps what comes through them.
std::shared_ptr<OutputTail> collect_output_tail(ChildProcess& child, std::size_t limit = 2048);

// Starts the program. The error text is the system's description of the
// failure (for example "No such file or directory").
Result<ChildProcess> spawn_process(SpawnRequest const& request);

struct CommunicateLimits {
    // From the start of the exchange to the end of the child.
    std::chrono::milliseconds time_limit { std::chrono::seconds(180) };
    // After the time limit: how long the group has to end after SIGTERM
    // before it gets SIGKILL.
    std::chrono::milliseconds terminate_grace { std::chrono::seconds(2) };
    // After the child ended: how long to keep reading output pipes that a
    // left-over grandchild still holds open.
    std::chrono::milliseconds drain_grace { std::chrono::seconds(2) };
    // Bytes of each output stream that are kept; the rest is read and dropped.
    std::size_t keep_bytes { 1048577 };
    // Bytes of the end of each output stream that are kept as well.
    std::size_t tail_bytes { 8192 };
};

struct CommunicateOutcome {
    enum class Kind {
        // The child ended; status and outputs are set.
        Finished,
        // The time limit passed; the group was terminated and the child reaped.
        TimedOut,
        // The question was withdrawn; the group was ended as after the time
        // limit.
        Withdrawn,
        // Waiting failed; error holds the system's text.
        Failed,
    };
    Kind kind { Kind::Failed };
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The last tail_bytes of each stream (also after a time-out).
    std::string stdout_tail;
    std::string stderr_tail;
    std::string error;
    // Set when writing the standard input failed (the child stopped reading
    // it, for example); the exchange still ran to the end of the child.
    std::optional<std::string> stdin_error;
};

// Writes the input (when given) to the child's standard input and closes
// it, while reading both output pipes at the same time, so that neither a
// large input nor a chatty child can block the other side; then waits for
// the child. A coroutine on the caller's event loop: pipes, the child's end
// and the time limit are waited for without holding a thread. The loop's
// thread must have SIGPIPE blocked.
boost::asio::awaitable<CommunicateOutcome> communicate_async(ChildProcess& child, std::optional<std::string> input, CommunicateLimits limits,
    WithdrawalPtr withdrawal = nullptr);

}
