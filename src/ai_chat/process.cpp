/*
 * Starts child processes, exchanges bytes with them over pipes and collects their exit status.
 * spawn_process prepares pipes, arguments and environment, starts the child with posix_spawn or,
 * if it must end with this program, through fork_child on the spawner thread, and returns a
 * ChildProcess that owns the pid and our pipe ends. The caller can then await communicate_async,
 * which feeds and reads the child under a time limit and reaps it, or give the outputs to
 * collect_output_tail, whose thread fills a shared OutputTail. Children lead their own process
 * group, and that group may be signalled only until the child is reaped, because the id can be
 * reused afterwards.
 */
#include "ai_chat/process.hpp"

// GCC reports Asio's coroutine frames as a new/delete mismatch.
#include "ai_chat/async.hpp"
#include "core/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>

extern char** environ;

namespace mirevan::ai_chat {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Takes the variable by reference and leaves -1 in it, so a second call on the same variable does
// nothing. Several clean-up paths here rely on that.
void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A status that is neither a normal exit nor a death by signal leaves the result at its defaults.
ExitStatus exit_status_from(int status)
{
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// Owns the spawn attribute objects and the pipe ends until the spawn is over.
struct SpawnResources {
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    // The two flags record which objects were initialised, since destroying one that wasn't is
    // undefined. Each is set right after its init call succeeds, so spawn_process can return early
    // at any point.
    bool has_actions { false };
    bool has_attributes { false };
    int pipes[3][2] { { -1, -1 }, { -1, -1 }, { -1, -1 } };

    ~SpawnResources()
    {
        if (has_actions)
            posix_spawn_file_actions_destroy(&actions);
        if (has_attributes)
            posix_spawnattr_destroy(&attributes);
        for (auto& pair : pipes) {
            close_fd(pair[0]);
            close_fd(pair[1]);
        }
    }
};

// Gives a descriptor that becomes readable when the process ends, or -1 if the kernel or the
// system headers don't offer it; wait_for_end then falls back to a timer.
int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

// Signals set back to their default action in a new child. exec resets handlers by itself but
// keeps ignored signals ignored, so a child would otherwise inherit, for example, this program's
// ignored SIGPIPE.
constexpr int default_signal_list[] = { SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2 };

// The parent-death signal is sent when the *thread* that forked the child
// ends, not only the process. The children that must end with us are forked
// from this one thread, which lives as long as the program; the threads
// that ask for a start come and go.
class SpawnerThread {
public:
    static SpawnerThread& instance()
    {
        // Never destroyed: the thread may still wait on it while the
        // program's static objects go away.
        static auto* spawner = new SpawnerThread();
        return *spawner;
    }

    // Runs the work on the spawner thread and blocks until it is done, which is why the work may
    // refer to the caller's local variables.
    void run(std::function<void()> const& work)
    {
        // Queuing from the spawner thread itself would wait for a loop that is busy with this very
        // call.
        if (std::this_thread::get_id() == m_thread_id) {
            work();
            return;
        }
        bool done = false;
        std::unique_lock lock(m_mutex);
        m_queue.push_back([&] {
            work();
            // The loop calls this without holding the mutex, so it can be taken here. Setting the
            // flag under it keeps the waiting caller from missing the change.
            std::lock_guard done_lock(m_mutex);
            done = true;
            m_changed.notify_all();
        });
        // The loop and the waiting callers share one condition variable. Waking a single waiter
        // could pick another caller and leave the loop asleep, so all are woken and each tests its
        // own condition.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return done; });
    }

private:
    SpawnerThread()
    {
        // Started in the constructor's body, when the mutex, the condition and the queue already
        // exist. The id is stored afterwards, but run() can't be reached before instance() has
        // finished the construction.
        std::thread thread([this] { loop(); });
        m_thread_id = thread.get_id();
        thread.detach();
    }

    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [&] { return !m_queue.empty(); });
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            // Released during the work so that other threads can queue theirs, and so that the
            // queued wrapper can lock the mutex at its end.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    std::thread::id m_thread_id;
};

// fork and exec, for a child that gets the parent-death signal (which
// posix_spawn cannot ask for). Between fork and exec the child only makes
// async-signal-safe calls. Returns the child's pid or an errno value.
std::pair<pid_t, int> fork_child(char const* program, char* const* argv, char* const* envp, char const* working_dir, int const child_ends[3])
{
    // Carries a failure from the child back to us. Both ends close on exec, so a successful exec
    // shows up as end of file, and a failure as one int holding errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return { -1, errno };
    pid_t const parent = ::getpid();
    pid_t const pid = ::fork();
    if (pid < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return { -1, error };
    }
    if (pid == 0) {
        // Uses _exit, because exit would run this program's exit handlers and flush its copied
        // output buffers a second time from the child.
        auto fail = [&](int error) {
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            fail(errno);
        // The parent may have ended before the request took effect.
        if (::getppid() != parent)
            ::_exit(0);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal : default_signal_list)
            ::sigaction(signal, &action, nullptr);
        // The signal mask survives fork and exec. If the forking thread had SIGTERM blocked, the
        // child would start with it blocked too, and a request to end would stay pending.
        sigset_t empty;
        sigemptyset(&empty);
        ::pthread_sigmask(SIG_SETMASK, &empty, nullptr);
        // The copy made by dup2 doesn't carry the close-on-exec flag, so streams 0 to 2 stay open
        // in the new program while the original pipe ends close at exec. A negative entry stands
        // for /dev/null.
        for (int stream = 0; stream < 3; ++stream) {
            int fd = child_ends[stream];
            if (fd < 0) {
                fd = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
                if (fd < 0)
                    fail(errno);
            }
            if (fd == stream) {
                // Already in place: only the close-on-exec flag goes.
                ::fcntl(fd, F_SETFD, 0);
            } else if (::dup2(fd, stream) < 0) {
                fail(errno);
            }
        }
        if (working_dir && ::chdir(working_dir) != 0)
            fail(errno);
        ::execve(program, argv, envp);
        // execve returns only when it failed.
        fail(errno);
    }
    ::close(report[1]);
    // The read below blocks until the child has either exec'd or failed. Our copy of the write end
    // had to be closed first, or the end of file would not arrive.
    int error = 0;
    ssize_t count;
    while ((count = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // The child has failed and is exiting, so it is reaped here and leaves no zombie. For a
    // missing program the child sends ENOENT, and the caller gets -1 and ENOENT instead of a pid.
    if (count == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return { -1, error };
    }
    return { pid, 0 };
}

}

ChildProcess::ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd)
    : m_pid(pid)
    , m_stdin_fd(stdin_fd)
    , m_stdout_fd(stdout_fd)
    , m_stderr_fd(stderr_fd)
{
}

// The source is left with no pid and no descriptors, so its destructor has nothing to close or
// reap.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_stdin_fd(std::exchange(other.m_stdin_fd, -1))
    , m_stdout_fd(std::exchange(other.m_stdout_fd, -1))
    , m_stderr_fd(std::exchange(other.m_stderr_fd, -1))
    , m_reaped(std::exchange(other.m_reaped, false))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Our own descriptors and unreaped child must be given up before the members are
        // overwritten, or they would be lost.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_stdin_fd = std::exchange(other.m_stdin_fd, -1);
        m_stdout_fd = std::exchange(other.m_stdout_fd, -1);
        m_stderr_fd = std::exchange(other.m_stderr_fd, -1);
        m_reaped = std::exchange(other.m_reaped, false);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release()
{
    close_fd(m_stdin_fd);
    close_fd(m_stdout_fd);
    close_fd(m_stderr_fd);
    if (m_pid > 0 && !m_reaped) {
        // The process keeps running; someone has to collect its exit status.
        pid_t pid = m_pid;
        // release() runs in the destructor and in the noexcept move assignment, where an escaping
        // exception would end the program, so a failure to start the thread is swallowed.
        try {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
        }
    }
    m_pid = -1;
    m_reaped = false;
}

void ChildProcess::close_stdin() { close_fd(m_stdin_fd); }

Result<void> ChildProcess::signal_group(int signal)
{
    // The guard also keeps odd targets away from kill: a pid of 0 would signal our own group, and
    // the -1 of a moved-from object would turn into process 1.
    if (m_pid <= 0 || m_reaped)
        return make_error("the process has already been waited for");
    // A negative pid addresses a process group. The group's id equals the child's pid because both
    // ways of starting it make the child a group leader.
    if (::kill(-m_pid, signal) != 0)
        return make_error(errno_text(errno));
    return {};
}

// Looks without reaping: WNOWAIT leaves the status for wait() to collect and keeps the pid, and
// with it the group id, from being reused.
bool ChildProcess::has_exited()
{
    if (m_pid <= 0 || m_reaped)
        return true;
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        // Any other error counts as ended, so that a loop waiting for the end doesn't run on
        // forever.
        if (errno != EINTR)
            return true;
    }
    // With WNOHANG the call also succeeds while the child still runs; si_pid then stays 0.
    return info.si_pid != 0;
}

// The same look without reaping, but with the details. An error here gives nothing, where
// has_exited() answers true. wait() is still needed afterwards.
std::optional<ExitStatus> ChildProcess::ended_status()
{
    if (m_pid <= 0 || m_reaped)
        return std::nullopt;
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (info.si_pid == 0)
        return std::nullopt;
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.exited = true;
        status.code = info.si_status;
    } else {
        // The other ways to end are being killed by a signal, with or without a core dump;
        // si_status then holds the signal's number.
        status.signal = info.si_status;
    }
    return status;
}

// Blocks the calling thread until the child ends. Success sets m_reaped, after which
// signal_group() refuses and a second wait() is an error.
Result<ExitStatus> ChildProcess::wait()
{
    if (m_pid <= 0 || m_reaped)
        return make_error("the process has already been waited for");
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR)
            return make_error(errno_text(errno));
    }
    m_reaped = true;
    return exit_status_from(status);
}

Result<ChildProcess> spawn_process(SpawnRequest const& request)
{
    SpawnResources resources;
    StdioMode const modes[3] = { request.stdin_mode, request.stdout_mode, request.stderr_mode };
    // Close-on-exec keeps these ends out of children that other threads start at the same time. A
    // stray copy of a write end would hold back the end of file from the reader.
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] == StdioMode::Pipe && ::pipe2(resources.pipes[stream], O_CLOEXEC) != 0)
            return make_error(errno_text(errno));
    }

    if (int rc = posix_spawn_file_actions_init(&resources.actions); rc != 0)
        return make_error(errno_text(rc));
    resources.has_actions = true;
    for (int stream = 0; stream < 3; ++stream) {
        int rc = 0;
        if (modes[stream] == StdioMode::Pipe) {
            // The child reads the read end of its stdin pipe and writes the
            // write ends of the output pipes.
            int child_end = stream == 0 ? resources.pipes[stream][0] : resources.pipes[stream][1];
            rc = posix_spawn_file_actions_adddup2(&resources.actions, child_end, stream);
        } else {
            rc = posix_spawn_file_actions_addopen(&resources.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
        }
        if (rc != 0)
            return make_error(errno_text(rc));
    }
    // The folder change happens in the child before exec, so a relative program path is resolved
    // against the new folder. fork_child keeps the same order.
    if (request.working_dir) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&resources.actions, request.working_dir->c_str()); rc != 0)
            return make_error(errno_text(rc));
    }

    if (int rc = posix_spawnattr_init(&resources.attributes); rc != 0)
        return make_error(errno_text(rc));
    resources.has_attributes = true;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    for (int signal : default_signal_list)
        sigaddset(&default_signals, signal);
    // Group 0 means a new group with the child's own pid as its id, which signal_group() depends
    // on.
    posix_spawnattr_setpgroup(&resources.attributes, 0);
    posix_spawnattr_setsigmask(&resources.attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&resources.attributes, &default_signals);
    // The values set above have no effect unless their flags are given here.
    posix_spawnattr_setflags(&resources.attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    // argv holds bare pointers into this string and into the request's arguments, so both must
    // stay alive until the child has started. The reserve counts the program and the closing null.
    std::string const program = request.program.string();
    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& arg : request.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** env = environ;
    if (!request.extra_env.empty()) {
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            bool replaced = false;
            // The character after the name must be "=": an extra PATH drops the inherited
            // "PATH=/bin" but leaves "PATHEXT=x" alone.
            for (auto const& [name, value] : request.extra_env) {
                if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
                    replaced = true;
            }
            if (!replaced)
                env_storage.emplace_back(text);
        }
        for (auto const& [name, value] : request.extra_env)
            env_storage.push_back(name + "=" + value);
        // Pointers are taken once the list is complete, since a growing vector moves its strings
        // and would leave earlier pointers dangling.
        for (auto& entry : env_storage)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    if (request.end_with_parent == EndWithParent::Yes) {
        int child_ends[3];
        for (int stream = 0; stream < 3; ++stream)
            child_ends[stream] = modes[stream] != StdioMode::Pipe ? -1 : stream == 0 ? resources.pipes[stream][0] : resources.pipes[stream][1];
        // Converted before the fork, because allocating memory between fork and exec isn't
        // async-signal-safe.
        std::string const folder = request.working_dir ? request.working_dir->string() : std::string();
        int error = 0;
        SpawnerThread::instance().run([&] {
            std::tie(pid, error) = fork_child(program.c_str(), argv.data(), env, request.working_dir ? folder.c_str() : nullptr, child_ends);
        });
        if (pid < 0)
            return make_error(errno_text(error));
    } else if (int rc = posix_spawn(&pid, program.c_str(), &resources.actions, &resources.attributes, argv.data(), env); rc != 0) {
        return make_error(errno_text(rc));
    }

    // Our ends stay with us, the child's ends are closed here.
    int ours[3] = { -1, -1, -1 };
    // Each end we keep is replaced by -1 in resources, so its destructor closes just the child's
    // ends. Those must go, or our own copy of a write end would keep the output from reaching end
    // of file.
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] != StdioMode::Pipe)
            continue;
        int& our_end = stream == 0 ? resources.pipes[stream][1] : resources.pipes[stream][0];
        ours[stream] = std::exchange(our_end, -1);
        // Each end of a pipe has its own status flags, so making ours non-blocking leaves the
        // child's end blocking, as ordinary programs expect.
        int flags = ::fcntl(ours[stream], F_GETFL);
        if (flags >= 0)
            ::fcntl(ours[stream], F_SETFL, flags | O_NONBLOCK);
    }
    return ChildProcess(pid, ours[0], ours[1], ours[2]);
}

// Each stream has its own limit, and the oldest bytes go first: with a limit of 10, adding 5 bytes
// to 8 drops the first 3.
void OutputTail::append(Stream stream, std::string_view bytes)
{
    std::lock_guard lock(m_mutex);
    auto& kept = m_bytes[static_cast<int>(stream)];
    kept.append(bytes);
    if (kept.size() > m_limit)
        kept.erase(0, kept.size() - m_limit);
}

void OutputTail::set_closed()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_closed_changed.notify_all();
}

// True once the reader is done, at once if that was earlier; false when the limit runs out first.
bool OutputTail::wait_closed(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_closed_changed.wait_for(lock, limit, [&] { return m_closed; });
}

namespace {

// Without the terminal's colour and cursor codes (ESC "[" ... final byte,
// and any other lone ESC with the byte after it): a runtime that thinks it
// writes to a terminal colours its log, and the codes would show as junk
// in the error text.
std::string without_terminal_codes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            out.push_back(text[i]);
            continue;
        }
        // The bracket must be stepped over together with ESC, because it lies in the final-byte
        // range itself. The scan stops on the final byte and the loop's own increment passes it:
        // ESC "[31mred" ESC "[0m" leaves "red". A sequence cut off at the end is dropped.
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E))
                ++i;
        } else {
            ++i;
        }
    }
    return out;
}

}

std::string OutputTail::text(Stream stream) const
{
    std::string bytes;
    {
        // Only the copy is made under the lock, so the reader thread isn't held up by the clean-up
        // below.
        std::lock_guard lock(m_mutex);
        bytes = m_bytes[static_cast<int>(stream)];
    }
    // Not from inside a character cut at the front.
    std::size_t start = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character: if "é" (C3 A9) lost its C3, the A9 is
    // skipped. The bound keeps a run of such bytes in binary output from being eaten whole.
    while (start < bytes.size() && start < 4 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
        ++start;
    // Trimming comes last, so blanks that stood behind a colour code at either end go as well.
    return std::string(text::trim(without_terminal_codes(text::replace_invalid_utf8(std::string_view(bytes).substr(start)))));
}

std::shared_ptr<OutputTail> collect_output_tail(ChildProcess& child, std::size_t limit)
{
    auto tail = std::make_shared<OutputTail>(limit);
    // The descriptors leave the child object here, so it can be moved or destroyed while the
    // thread still reads. The thread holds its own share of the tail.
    int fds[2] = { child.take_stdout_fd(), child.take_stderr_fd() };
    // With nothing to read, the tail is closed at once, so wait_closed() doesn't sit out its
    // limit.
    if (fds[0] < 0 && fds[1] < 0) {
        tail->set_closed();
        return tail;
    }
    auto read_all = [tail](int out, int err) {
        // poll skips entries with a negative descriptor, so a stream that wasn't piped or has
        // ended drops out by being -1.
        pollfd entries[2] = { { out, POLLIN, 0 }, { err, POLLIN, 0 } };
        while (entries[0].fd >= 0 || entries[1].fd >= 0) {
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int index = 0; index < 2; ++index) {
                auto& entry = entries[index];
                // Any event leads to a read, a hang-up included: bytes left in the pipe still come
                // out before read returns 0 for the end.
                if (entry.fd < 0 || entry.revents == 0)
                    continue;
                char buffer[16384];
                ssize_t count = ::read(entry.fd, buffer, sizeof buffer);
                if (count > 0) {
                    tail->append(index == 0 ? OutputTail::Stream::Out : OutputTail::Stream::Err, std::string_view(buffer, static_cast<std::size_t>(count)));
                } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ::close(entry.fd);
                    entry.fd = -1;
                }
            }
        }
        // After a failed poll a descriptor may still be open; on the normal way out both are -1
        // already. The end comes when the last holder of the write ends is gone, which can be a
        // helper the child left behind.
        for (auto& entry : entries)
            close_fd(entry.fd);
        tail->set_closed();
    };
    try {
        std::thread(read_all, fds[0], fds[1]).detach();
    } catch (...) {
        // Without a reader the child could block on a full pipe: let its
        // output go instead.
        close_fd(fds[0]);
        close_fd(fds[1]);
        tail->set_closed();
    }
    return tail;
}

}

namespace mirevan::ai_chat {

namespace {

namespace net = boost::asio;

// What the timers' handlers may touch: they can run after the exchange has
// ended, and then do nothing.
struct ExchangeState {
    // These point into the coroutine's frame and to the caller's child, so a handler has to test
    // finished before it follows them.
    ChildProcess* child { nullptr };
    net::posix::stream_descriptor* in { nullptr };
    net::posix::stream_descriptor* out { nullptr };
    net::posix::stream_descriptor* err { nullptr };
    bool finished { false };
    bool timed_out { false };
    bool withdrawn { false };
};

// Closing cancels pending operations, which then complete with operation_aborted. The overload
// with an error code doesn't throw, and closing twice does no harm.
void close_descriptor(net::posix::stream_descriptor& descriptor)
{
    boost::system::error_code ignored;
    descriptor.close(ignored);
}

net::awaitable<void> write_input(net::posix::stream_descriptor& in, std::string const& input, CommunicateOutcome& outcome)
{
    if (!in.is_open())
        co_return;
    if (!input.empty()) {
        auto [ec, written] = co_await net::async_write(in, net::buffer(input), net::as_tuple(net::use_awaitable));
        // These two errors come from our own closing of the pipe, at the time limit or once the
        // child has ended, so they aren't reported as failures of the input.
        if (ec && ec != net::error::operation_aborted && ec != net::error::bad_descriptor)
            outcome.stdin_error = ec.message();
        else if (!ec && written < input.size())
            outcome.stdin_error = "the pipe accepted no bytes";
    }
    // Gives the child its end of file; a program that reads all its input would otherwise wait on.
    // This also holds for empty input.
    close_descriptor(in);
}

// Keeps the first keep_bytes in one string and the last tail_bytes in the other: with limits of 4
// and 3, "abcdefgh" gives "abcd" and "fgh". Reading goes on when the first is full, since a child
// facing a full pipe would block.
net::awaitable<void> read_output(net::posix::stream_descriptor& pipe, std::string& kept, std::string& tail, CommunicateLimits const& limits)
{
    std::vector<char> buffer(65536);
    while (pipe.is_open()) {
        auto [ec, count] = co_await pipe.async_read_some(net::buffer(buffer), net::as_tuple(net::use_awaitable));
        if (count > 0) {
            // The comparison guards the subtraction, which is unsigned and would wrap to a huge
            // number.
            auto room = limits.keep_bytes > kept.size() ? limits.keep_bytes - kept.size() : 0;
            kept.append(buffer.data(), std::min(room, count));
            tail.append(buffer.data(), count);
            if (tail.size() > limits.tail_bytes)
                tail.erase(0, tail.size() - limits.tail_bytes);
        }
        if (ec)
            break;
    }
    close_descriptor(pipe);
}

// Ends when the child has ended (not reaped); then gives pipes that a
// left-over helper holds open the drain grace period.
net::awaitable<void> wait_for_end(std::shared_ptr<ExchangeState> state, CommunicateLimits const& limits, net::steady_timer& drain)
{
    auto executor = co_await net::this_coro::executor;
    int pidfd = open_pidfd(state->child->pid());
    if (pidfd >= 0) {
        net::posix::stream_descriptor watch(executor, pidfd);
        // A wake-up alone isn't taken as the end; has_exited() is asked again each time and leaves
        // the status for the later wait().
        while (!state->child->has_exited())
            co_await watch.async_wait(net::posix::stream_descriptor::wait_read, net::as_tuple(net::use_awaitable));
    } else {
        net::steady_timer poll(executor);
        while (!state->child->has_exited()) {
            // Without a pidfd the end is noticed up to about 20 ms late.
            poll.expires_after(std::chrono::milliseconds(20));
            co_await poll.async_wait(net::as_tuple(net::use_awaitable));
        }
    }
    // The child can no longer read: a write still pending fails as EPIPE
    // would.
    drain.expires_after(limits.drain_grace);
    // The coroutine doesn't wait for this timer, so the exchange is over as soon as the pipes
    // reach their end. If they don't, closing them aborts the pending reads and lets the other
    // coroutines finish.
    drain.async_wait([state](boost::system::error_code ec) {
        if (ec || state->finished)
            return;
        close_descriptor(*state->in);
        close_descriptor(*state->out);
        close_descriptor(*state->err);
    });
}

}

net::awaitable<CommunicateOutcome> communicate_async(ChildProcess& child, std::optional<std::string> input, CommunicateLimits limits,
    WithdrawalPtr withdrawal)
{
    using namespace net::experimental::awaitable_operators;
    auto executor = co_await net::this_coro::executor;
    CommunicateOutcome outcome;
    net::posix::stream_descriptor in(executor), out(executor), err(executor);
    if (int fd = child.take_stdin_fd(); fd >= 0)
        in.assign(fd);
    if (int fd = child.take_stdout_fd(); fd >= 0)
        out.assign(fd);
    if (int fd = child.take_stderr_fd(); fd >= 0)
        err.assign(fd);
    if (in.is_open())
        in.non_blocking(true);

    auto state = std::make_shared<ExchangeState>();
    state->child = &child;
    state->in = &in;
    state->out = &out;
    state->err = &err;

    net::steady_timer deadline(executor, limits.time_limit);
    net::steady_timer grace(executor);
    net::steady_timer drain(executor);
    // Asks the whole group to end, then forces it.
    auto end_group = [state, &grace, limits] {
        if (state->finished || state->timed_out || state->withdrawn)
            return false;
        // Aborts a pending write, so the writer ends even if the child ignores SIGTERM and doesn't
        // read.
        close_descriptor(*state->in);
        (void)state->child->signal_group(SIGTERM);
        grace.expires_after(limits.terminate_grace);
        grace.async_wait([state](boost::system::error_code grace_ec) {
            if (grace_ec || state->finished)
                return;
            (void)state->child->signal_group(SIGKILL);
        });
        return true;
    };
    deadline.async_wait([state, end_group](boost::system::error_code ec) {
        if (!ec && end_group())
            state->timed_out = true;
    });
    OnWithdraw withdrawn(withdrawal, [state, end_group] {
        if (end_group())
            state->withdrawn = true;
    });
    // Covers a withdrawal made before this point. If the handler above has already acted,
    // end_group returns false and nothing is done twice.
    if (is_withdrawn(withdrawal) && end_group())
        state->withdrawn = true;

    // Lives in this frame because the pending write refers to its bytes until it completes.
    std::string const text = input.value_or(std::string {});
    // Waits for all four, which run side by side. Writing the whole input first could deadlock:
    // the child may block on a full output pipe and stop reading.
    co_await (write_input(in, text, outcome) && read_output(out, outcome.stdout_bytes, outcome.stdout_tail, limits)
        && read_output(err, outcome.stderr_bytes, outcome.stderr_tail, limits) && wait_for_end(state, limits, drain));

    // Set before the cancels, because a timer that has already expired may have its handler queued
    // with no error, and cancel can't take that back.
    state->finished = true;
    deadline.cancel();
    grace.cancel();
    drain.cancel();
    if (state->timed_out || state->withdrawn) {
        // Not reaped yet, so the group id cannot have been reused; this
        // also ends helpers that ignored SIGTERM.
        (void)child.signal_group(SIGKILL);
        (void)child.wait();
        // The output gathered so far stays in the outcome, but the exit status is not filled in
        // for these two kinds.
        outcome.kind = state->withdrawn ? CommunicateOutcome::Kind::Withdrawn : CommunicateOutcome::Kind::TimedOut;
        co_return outcome;
    }
    // Doesn't block for long, because wait_for_end has already seen the child end.
    auto status = child.wait();
    if (!status) {
        outcome.kind = CommunicateOutcome::Kind::Failed;
        outcome.error = status.error();
        co_return outcome;
    }
    outcome.status = *status;
    outcome.kind = CommunicateOutcome::Kind::Finished;
    co_return outcome;
}

}
