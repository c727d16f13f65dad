#pragma once

// The thread pool on which asynchronous commands and background tasks run.

#include <boost/asio/thread_pool.hpp>

#include <functional>

namespace mirevan::ipc {

class AsyncRuntime {
public:
    explicit AsyncRuntime(std::size_t threads = 4);
    ~AsyncRuntime();

    // Runs the task on the pool. An exception that escapes the task is
    // caught and written to standard error as a warning.
    void spawn(std::function<void()> task);

    // Waits for every queued task and stops the pool.
    void join();

    boost::asio::thread_pool& pool() { return m_pool; }

private:
    boost::asio::thread_pool m_pool;
};

}
