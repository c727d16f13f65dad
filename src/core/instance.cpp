/*
 * Lets one process own a data folder and later ones reach it. The owner takes the lock, leaves its
 * process id in the lock file and answers on a Unix socket from one detached thread; a process
 * that finds the lock taken connects there instead. Each connection carries one line each way:
 * "show", then "ok" or an error text. Serving must come after locking, because it removes the
 * socket already at the path.
 */
#include "core/instance.hpp"

#include "core/files.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mirevan {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

Result<sockaddr_un> socket_address(std::filesystem::path const& data_dir)
{
    auto path = data_dir / std::string(instance_socket_name);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, because the copy below also needs room
    // for the terminating zero.
    if (path.native().size() >= sizeof address.sun_path)
        return make_error("the data folder's path is too long for a socket: " + path_text(path));
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Waits at most this long for one line from the other side.
void set_receive_timeout(int fd, std::chrono::milliseconds timeout)
{
    timeval value {};
    // 1500 ms becomes 1 s and 500000 µs. A value of zero would mean no time-out at all, so callers
    // pass at least a second.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// One line without its newline, at most `limit` bytes; none on a time-out,
// an error or an early end.
std::optional<std::string> read_line(int fd, std::size_t limit)
{
    std::string line;
    char c = 0;
    // Using <= leaves room for the newline after a line of exactly `limit` bytes. With a limit of
    // 64, a 65th byte that is not a newline ends the loop and the line is refused.
    while (line.size() <= limit) {
        ssize_t count = ::read(fd, &c, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// To a socket without SIGPIPE when the other side went away, or to a file.
void write_text(int fd, std::string_view text, bool socket = true)
{
    while (!text.empty()) {
        ssize_t count = socket ? ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) : ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        // One call may take only part of the text, so the rest goes out in the next round.
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

void serve(int server, std::function<void()> const& show)
{
    while (true) {
        int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These errors concern one connection or a passing shortage, so serving goes on; any
            // other error ends the thread.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory for a moment: not a busy loop.
                if (errno != EINTR && errno != ECONNABORTED)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return;
        }
        // One thread serves clients in turn, so a silent one must not hold up the rest for good.
        set_receive_timeout(client, std::chrono::seconds(5));
        auto request = read_line(client, 64);
        if (request && *request == "show") {
            show();
            write_text(client, "ok\n");
        } else {
            write_text(client, "unknown request\n");
        }
        ::close(client);
    }
}

}

Result<std::optional<FileLock>> acquire_instance_lock(std::filesystem::path const& data_dir)
{
    MIREVAN_TRY(ensure_directory(data_dir));
    auto path = data_dir / std::string(instance_lock_file_name);
    MIREVAN_TRY_ASSIGN(auto lock, FileLock::try_acquire(path));
    if (lock) {
        // Only for the messages of later starts: the lock itself is what
        // tells whether this process runs.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        // The file is truncated only once the lock is held, so a running holder's id is not
        // erased. Closing this second descriptor keeps the lock, since flock belongs to the open
        // file description inside FileLock. A failed open is ignored.
        if (fd >= 0) {
            write_text(fd, std::to_string(static_cast<long>(::getpid())) + "\n", false);
            ::close(fd);
        }
    }
    return lock;
}

// Does not check the lock itself: the number stays in the file after its writer ends, so it means
// something only while the lock is known to be taken.
std::optional<long> instance_lock_holder(std::filesystem::path const& data_dir)
{
    auto text = read_file(data_dir / std::string(instance_lock_file_name), 64);
    if (!text)
        return std::nullopt;
    auto digits = std::string_view(*text);
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' '))
        digits.remove_suffix(1);
    long pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole text must be one positive number: "123x" stops before its end and is refused, as
    // are 0 and an empty file.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// The caller must already hold the instance lock, and whatever `show` captures must stay valid
// until the process ends.
Result<void> serve_instance_requests(std::filesystem::path const& data_dir, std::function<void()> show)
{
    MIREVAN_TRY_ASSIGN(auto address, socket_address(data_dir));
    // Only a socket is replaced: a start that ended without removing its own
    // leaves one, and the instance lock says that start is gone.
    MIREVAN_TRY(remove_stale_socket(address.sun_path));
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        return make_error("failed to create a socket: " + errno_text(errno));
    // Leaves the new socket with mode 0600, so only the owner can connect. The mask applies to the
    // whole process and is put back right after bind.
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0 || ::listen(server, 4) != 0) {
        // When bind failed, listen was not called, so bind's saved error is the one to report. It
        // is read before close can change errno.
        int error = bound != 0 ? bind_error : errno;
        ::close(server);
        return make_error("failed to listen on " + path_text(address.sun_path) + ": " + errno_text(error));
    }
    std::thread([server, show = std::move(show)] { serve(server, show); }).detach();
    return {};
}

Result<void> ask_running_instance_to_show(std::filesystem::path const& data_dir, std::chrono::milliseconds patience)
{
    MIREVAN_TRY_ASSIGN(auto address, socket_address(data_dir));
    auto const deadline = std::chrono::steady_clock::now() + patience;
    std::string last_error;
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return make_error("failed to create a socket: " + errno_text(errno));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Once connected, the answer gets at least a second even if `patience` is nearly used
            // up: 200 ms left still becomes 1000.
            set_receive_timeout(fd, std::max(left, std::chrono::milliseconds(1000)));
            write_text(fd, "show\n");
            auto reply = read_line(fd, 256);
            ::close(fd);
            if (reply && *reply == "ok")
                return {};
            return make_error(reply ? "it answered: " + *reply : "it did not answer");
        }
        int connect_error = errno;
        ::close(fd);
        last_error = errno_text(connect_error);
        // Not listening yet: the other start is still on its way up.
        bool const starting = connect_error == ENOENT || connect_error == ECONNREFUSED || connect_error == EAGAIN;
        // The deadline is checked after an attempt, so a `patience` of zero still tries once.
        // Errors other than the three above are not waited out.
        if (!starting || std::chrono::steady_clock::now() >= deadline)
            return make_error("it could not be reached: " + last_error);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}
