#pragma once

// The AI chat's asynchronous operations are coroutines on an Asio
// executor; this is their common vocabulary.

// GCC reports Asio's coroutine frames, which are allocated and freed by
// Asio's own operators, as a new/delete mismatch when it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "core/result.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace mirevan::ai_chat {

template<typename T>
using Task = boost::asio::awaitable<T>;

// Runs blocking work (starting or stopping a process, a lock that may be
// held for a while) on a thread of its own and resumes the coroutine on its
// event loop with the result, so that the loop never blocks.
template<typename T>
Task<Result<T>> offload(std::function<Result<T>()> work)
{
    auto executor = co_await boost::asio::this_coro::executor;
    // Named, not a temporary inside the co_await expression: GCC 12 may
    // destroy such a temporary twice.
    auto initiation = [work = std::move(work), executor](auto handler) mutable {
            std::thread([work = std::move(work), handler = std::move(handler), executor]() mutable {
                std::optional<Result<T>> out;
                try {
                    out.emplace(work());
                } catch (std::exception const& error) {
                    out.emplace(make_error(error.what()));
                } catch (...) {
                    out.emplace(make_error("background work failed"));
                }
                boost::asio::post(executor, [handler = std::move(handler), out = std::move(out)]() mutable { std::move(handler)(std::move(out)); });
            }).detach();
    };
    auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<Result<T>>)>(
        std::move(initiation), boost::asio::use_awaitable);
    co_return std::move(*result);
}

// Runs the task to its end on an event loop of the calling thread (tests,
// and callers that have a thread to give).
template<typename T>
T run_blocking(Task<T> task)
{
    boost::asio::io_context context;
    std::optional<T> out;
    std::exception_ptr failure;
    // The result goes through the optional: Asio wants a default-constructible value.
    auto store = [](Task<T> inner, std::optional<T>& into) -> Task<void> { into.emplace(co_await std::move(inner)); };
    boost::asio::co_spawn(context, store(std::move(task), out), [&](std::exception_ptr error) { failure = error; });
    context.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

}
