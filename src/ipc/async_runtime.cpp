/*
 * Runs blocking tasks on a thread pool and coroutines on a single event loop thread, and stops
 * both in join(). Exceptions from either side end as a warning on standard error.
 */
#include "ipc/async_runtime.hpp"

#include <boost/asio/post.hpp>

#include <csignal>
#include <cstdio>
#include <exception>

namespace mirevan::ipc {

AsyncRuntime::AsyncRuntime(std::size_t threads)
    : m_pool(threads)
    , m_io_work(boost::asio::make_work_guard(m_io))
{
    m_io_thread = std::thread([this] {
        // Writes into the pipe of a child that has gone report EPIPE
        // instead of ending the program.
        sigset_t set;
        // The mask applies to this thread alone; pool threads keep their own.
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // An exception leaves run() but does not stop the loop, so calling it again carries on
        // with the remaining work.
        while (true) {
            try {
                m_io.run();
                return;
            } catch (std::exception const& error) {
                std::fprintf(stderr, "warning: background task failed: %s\n", error.what());
            } catch (...) {
                std::fprintf(stderr, "warning: background task failed\n");
            }
        }
    });
}

AsyncRuntime::~AsyncRuntime() { join(); }

void AsyncRuntime::spawn(std::function<void()> task)
{
    boost::asio::post(m_pool, [task = std::move(task)] {
        try {
            task();
        } catch (std::exception const& error) {
            std::fprintf(stderr, "warning: background task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "warning: background task failed\n");
        }
    });
}

void AsyncRuntime::join()
{
    // The pool finishes first, while the event loop still runs for tasks that depend on it.
    m_pool.join();
    if (m_io_thread.joinable()) {
        m_io_work.reset();
        m_io.stop();
        m_io_thread.join();
    }
}

}
