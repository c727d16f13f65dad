#pragma once

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace mirevan::test {

// Runs `body` in a forked child and returns its exit code (-1 when the child
// did not exit by itself): what the body sets in its process stays there.
template<typename Body>
int in_child(Body body)
{
    pid_t child = fork();
    if (child == 0)
        std::_Exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}
