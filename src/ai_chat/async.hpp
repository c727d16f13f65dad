#pragma once

// The AI chat's asynchronous operations are coroutines on an Asio
// executor; this is their common vocabulary.

// GCC reports Asio's coroutine frames, which are allocated and freed by
// Asio's own operators, as a new/delete mismatch when it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace mirevan::ai_chat {

template<typename T>
using Task = boost::asio::awaitable<T>;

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
