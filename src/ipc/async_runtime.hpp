#pragma once

// Where asynchronous commands and background tasks run: a thread pool for
// work that keeps a thread busy, and one event loop (Asio) for coroutines
// that mostly wait (child processes, pipes, sockets, timers) and hold no
// thread while they do.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <thread>

namespace mirevan::ipc {

class AsyncRuntime {
public:
    explicit AsyncRuntime(std::size_t threads = 4);
    ~AsyncRuntime();

    // Runs the task on the pool. An exception that escapes the task is
    // caught and written to standard error as a warning.
    void spawn(std::function<void()> task);

    // Waits for every queued pool task and stops the pool and the event
    // loop; coroutines still waiting are dropped.
    void join();

    boost::asio::thread_pool& pool() { return m_pool; }
    boost::asio::io_context& io() { return m_io; }

private:
    boost::asio::thread_pool m_pool;
    boost::asio::io_context m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_io_work;
    std::thread m_io_thread;
};

}
