#pragma once

// The vocabulary of the command router: argument kinds, decoded arguments,
// the one row of the command table, and the answer channel of a request.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/shape.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirevan::ipc {

enum class ArgType {
    Number,        // any JSON number, read as a double
    Boolean,       // true or false
    Text,          // a JSON string
    OptionalText,  // a JSON string; absent or null gives none
    OptionalCount, // a JSON integer >= 0; absent or null gives none
    ByteList,      // an array of integers 0..255, streamed without a JSON tree
    AnyJson,       // any value, null included; only absence is an error
    Record,        // an object (or value) read by the owning module's reader
};

// Reads a record argument; the error text is the reader's reason.
using RecordReader = std::function<Result<std::any>(Json const&)>;

struct ArgSpec {
    std::string_view key;
    ArgType type;
    RecordReader reader {};
    // Byte lists keep at most this many bytes; the full count is still
    // reported so that the command can refuse an oversized upload.
    std::size_t max_bytes { std::numeric_limits<std::size_t>::max() };
    // A record's fields as its reader takes them (the pages' type of the
    // argument); none: the pages may send any value.
    ShapeRef shape {};
};

struct ByteList {
    std::vector<std::uint8_t> bytes;
    // Number of items the page sent; larger than bytes.size() when the list
    // was cut at the limit.
    std::size_t total_count { 0 };
};

using ArgValue = std::variant<std::monostate, double, bool, std::string, std::optional<std::string>,
    std::optional<std::uint64_t>, ByteList, Json, std::any>;

// The decoded arguments of one call, in the order the command declares them.
class Args {
public:
    Args() = default;
    explicit Args(std::vector<ArgValue> values)
        : m_values(std::move(values))
    {
    }

    double number(std::size_t i) const { return std::get<double>(m_values.at(i)); }
    bool boolean(std::size_t i) const { return std::get<bool>(m_values.at(i)); }
    std::string const& text(std::size_t i) const { return std::get<std::string>(m_values.at(i)); }
    std::optional<std::string> const& optional_text(std::size_t i) const { return std::get<std::optional<std::string>>(m_values.at(i)); }
    std::optional<std::uint64_t> optional_count(std::size_t i) const { return std::get<std::optional<std::uint64_t>>(m_values.at(i)); }
    ByteList& bytes(std::size_t i) { return std::get<ByteList>(m_values.at(i)); }
    Json const& json(std::size_t i) const { return std::get<Json>(m_values.at(i)); }
    template<typename T>
    T const& record(std::size_t i) const { return std::any_cast<T const&>(std::get<std::any>(m_values.at(i))); }
    // Moves a record out, for a command that consumes it (a large one is
    // not copied).
    template<typename T>
    T take_record(std::size_t i) { return std::move(std::any_cast<T&>(std::get<std::any>(m_values.at(i)))); }

    std::size_t size() const { return m_values.size(); }

private:
    std::vector<ArgValue> m_values;
};

// What a command receives besides its arguments: the application handle and
// the label of the window whose page called it.
struct CommandCall {
    AppHandle& app;
    std::string window_label;
    Args args;
};

using CommandResult = Result<Json>;
using CommandHandler = std::function<CommandResult(CommandCall&)>;
// A coroutine on the async runtime's event loop: it holds no thread while
// it waits.
using AwaitableCommandHandler = std::function<boost::asio::awaitable<CommandResult>(CommandCall&)>;

// The answer of a command that returns nothing: null, or the error.
inline CommandResult null_or_error(Result<void> result)
{
    if (!result)
        return std::move(result).take_error();
    return Json(nullptr);
}

enum class CommandMode {
    // Runs inside the router call, on the main thread.
    Sync,
    // The router decodes the arguments, queues the handler for the main
    // thread (it runs at once when the call came from there) and answers
    // null once it is queued. A failure to queue is the answer ("<action>:
    // <error>"); the handler's own failure goes to report_failure.
    Queued,
    // Runs on the async runtime; decoding happens inside the task. With an
    // awaitable handler it runs as a coroutine on the runtime's event loop,
    // else on a pool thread.
    Async,
};

// Where the failure of a queued command's work goes, as "<action>: <error>".
using QueuedFailureReport = std::function<void(AppHandle&, std::string const& failure)>;

// The arguments text a command takes unless it declares more.
inline constexpr std::size_t default_max_args_bytes = 64 * 1024;

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    std::vector<ArgSpec> args;
    CommandHandler handler;
    // Queued commands only: the name of the work in failure texts, and
    // where a failure of the work is reported (nowhere when empty).
    std::string_view action {};
    QueuedFailureReport report_failure {};
    // The longest arguments text the command takes, besides its byte lists
    // (see args_text_limit): longer arguments are refused before they are
    // parsed, by the bridge before it reads the page's message. Most
    // commands take a few names or numbers; a command that takes more
    // declares it.
    std::size_t max_args_bytes { default_max_args_bytes };
    // Async commands only: used in place of `handler` when set.
    AwaitableCommandHandler awaitable_handler {};
    // What a successful answer holds (the pages' type of the result); none:
    // the pages get it as an unknown value.
    ShapeRef result {};
};

// One request from a page, as the shell hands it over.
struct CommandRequest {
    std::string name;
    // The arguments object as JSON text.
    std::string args_json { "{}" };
    // Set when the page sent raw bytes instead of a JSON object.
    bool raw_bytes_payload { false };
    std::string window_label;
};

// The one-shot answer channel of a request. It answers exactly once: a
// second answer is dropped, and a responder destroyed without answering
// rejects the call so that no page waits for ever.
class Responder {
public:
    using Callback = std::function<void(CommandResult)>;

    Responder() = default;
    explicit Responder(Callback callback)
        : m_state(std::make_shared<State>(std::move(callback)))
    {
    }
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;
    ~Responder() = default;

    void respond(CommandResult result)
    {
        if (!m_state)
            return;
        auto state = std::move(m_state);
        state->answer(std::move(result));
    }

    bool answered() const { return !m_state || m_state->done; }

private:
    struct State {
        explicit State(Callback cb)
            : callback(std::move(cb))
        {
        }
        ~State()
        {
            if (!done)
                answer(Error { "request dropped without an answer" });
        }
        void answer(CommandResult result)
        {
            if (done)
                return;
            done = true;
            if (callback) {
                try {
                    callback(std::move(result));
                } catch (...) {
                }
            }
        }
        Callback callback;
        bool done { false };
    };
    std::shared_ptr<State> m_state;
};

}
