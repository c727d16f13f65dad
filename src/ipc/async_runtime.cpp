#include "ipc/async_runtime.hpp"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <exception>

namespace mirevan::ipc {

AsyncRuntime::AsyncRuntime(std::size_t threads)
    : m_pool(threads)
{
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
    m_pool.join();
}

}
