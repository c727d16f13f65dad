/*
 * Starts the built program as a child process, gathers its two output streams through pipes until
 * both close, then reaps it and reduces its wait status to one number. The child sees the test's
 * own environment, with only the data folder and the display changed. Parsing of results and
 * events happens later, on the captured text.
 */
#include "support/headless.hpp"

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mirevan::test {

Json HeadlessRun::result() const { return Json::parse(out); }

std::vector<std::pair<std::string, std::string>> HeadlessRun::events() const
{
    std::vector<std::pair<std::string, std::string>> list;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("event ", 0) != 0)
            continue;
        // Index 6 is just past the prefix: in "event ping {}" the next space is at 10, giving
        // "ping" and "{}". Without that space the payload is empty.
        auto space = line.find(' ', 6);
        list.emplace_back(line.substr(6, space - 6), space == std::string::npos ? std::string() : line.substr(space + 1));
    }
    return list;
}

HeadlessRun run_headless(std::filesystem::path const& xdg_data_home, std::string const& command, std::string const& args_json)
{
    return run_program(xdg_data_home, { "--invoke", command, args_json });
}

HeadlessRun run_program(std::filesystem::path const& xdg_data_home, std::vector<std::string> arguments, std::optional<std::filesystem::path> const& stdin_file)
{
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};

    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry; ++entry) {
        std::string value = *entry;
        if (value.rfind("XDG_DATA_HOME=", 0) == 0 || value.rfind("DISPLAY=", 0) == 0)
            continue;
        env_strings.push_back(value);
    }
    env_strings.push_back("XDG_DATA_HOME=" + xdg_data_home.string());
    // These pointers refer into env_strings, so they are taken only after its last push_back,
    // which could move the strings.
    std::vector<char*> envp;
    for (auto& value : env_strings)
        envp.push_back(value.data());
    envp.push_back(nullptr);

    std::string binary = MIREVAN_BINARY;
    std::vector<char*> argv { binary.data() };
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_file)
        posix_spawn_file_actions_addopen(&actions, 0, stdin_file->c_str(), O_RDONLY, 0);
    // The duplicates on 1 and 2 lose the close-on-exec flag, so they alone of the pipe ends
    // survive into the program.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends must be closed too, or the reads below would never meet end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    HeadlessRun run;
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // The exit code is still -1 here, which no finished child yields.
        return run;
    }
    // Both pipes are drained together, since a child blocked on a full one would never close the
    // other.
    pollfd fds[2] = { { out_pipe[0], POLLIN, 0 }, { err_pipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &run.out, &run.err };
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[8192];
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                ::close(fds[i].fd);
                // poll ignores entries with a negative descriptor.
                fds[i].fd = -1;
                --open_count;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal 9 gives 137, as in a shell.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}
