#include "startup/startup.hpp"

#include "ai_chat/registry.hpp"
#include "app/commands.hpp"
#include "app/notifications_tray.hpp"
#include "core/app_info.hpp"
#include "core/asset_scope.hpp"
#include "core/event_names.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/paths.hpp"
#include "core/strict_json.hpp"
#include "core/window_labels.hpp"
#include "desktop/tray_menu.hpp"
#include "ipc/args.hpp"
#include "ipc/router.hpp"
#include "platform/default_handler.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirevan {

namespace {

// An event's payload in at most about a hundred characters: short JSON as
// it is, a long string cut, a long object or list by its size; a streamed
// piece of an answer and a runtime's status whole.
std::string short_payload(std::string_view event, Json const& payload)
{
    constexpr std::size_t limit = 100;
    auto text = dump_json(payload);
    if (text.size() <= limit)
        return text;
    if (payload.is_string()) {
        auto const& value = payload.get_ref<std::string const&>();
        auto cut = std::min(value.size(), limit - 10);
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        return dump_json(Json(value.substr(0, cut) + "…"));
    }
    // The pieces of a streamed answer are printed whole: their text is what
    // a reader of the run wants to see.
    if (payload.is_object() && payload.contains("delta") && payload["delta"].is_string())
        return text;
    // So is a runtime's status: a failed one carries the reason, which is
    // what the reader needs (it is bounded where it is made).
    if (event == events::ai_runtime_status)
        return text;
    if (payload.is_object())
        return "(" + std::to_string(payload.size()) + " fields)";
    if (payload.is_array())
        return "(" + std::to_string(payload.size()) + " items)";
    return text.substr(0, limit);
}

// The application handle of the headless runner: no windows; events are
// printed; work for the main thread runs on the thread that waits for the
// answer.
class HeadlessApp final : public AppHandle {
public:
    explicit HeadlessApp(std::filesystem::path data_dir)
        : m_data_dir(std::move(data_dir))
        , m_main_thread(std::this_thread::get_id())
    {
        services().set<ai_chat::AiRuntimeRegistry>(ai_chat::new_shared_runtime_registry());
    }

    std::filesystem::path const& data_dir() const override { return m_data_dir; }
    AssetScope& asset_scope() override { return m_scope; }

    void emit(std::string_view event, Json const& payload) override { print("event " + std::string(event) + " " + short_payload(event, payload)); }

    // One line on standard error, whole even when several threads print.
    void print(std::string const& line)
    {
        std::lock_guard lock(m_print_mutex);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

    Result<void> emit_to(std::string_view label, std::string_view event, Json const&) override
    {
        return make_error("window " + std::string(label) + " is not available in the headless command runner");
    }

    Result<void> run_on_main(std::function<void()> work) override
    {
        if (on_main_thread()) {
            work();
            return {};
        }
        std::lock_guard lock(m_queue_mutex);
        m_queue.push_back(std::move(work));
        m_queue_changed.notify_all();
        return {};
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }
    ShellWindow* window(std::string_view) override { return nullptr; }

    Result<void> open_uri(std::string const& uri) override { return platform::open_with_default_handler(uri); }

    void request_exit(int) override { }
    bool is_composited() const override { return false; }

    // Runs queued main-thread work until the answer has arrived.
    void wait_for(std::function<bool()> const& done)
    {
        std::unique_lock lock(m_queue_mutex);
        while (true) {
            while (!m_queue.empty()) {
                auto work = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                work();
                lock.lock();
            }
            if (done())
                return;
            m_queue_changed.wait(lock);
        }
    }

    void notify()
    {
        std::lock_guard lock(m_queue_mutex);
        m_queue_changed.notify_all();
    }

private:
    std::filesystem::path m_data_dir;
    std::thread::id m_main_thread;
    AssetScope m_scope;
    std::mutex m_print_mutex;
    std::mutex m_queue_mutex;
    std::condition_variable m_queue_changed;
    std::deque<std::function<void()>> m_queue;
};

// The headless runner has no tray: the labels it would show are printed on
// standard error as `tray ID LABEL`.
class PrintedTrayItems final : public desktop::TrayMenuItems {
public:
    explicit PrintedTrayItems(HeadlessApp& app)
        : m_app(app)
    {
    }

    void set_label(desktop::TrayItem item, std::string const& label) override
    {
        m_app.print("tray " + std::string(desktop::tray_item_text(item).id) + " " + label);
    }

private:
    HeadlessApp& m_app;
};

}

void print_usage(std::FILE* stream)
{
    std::fprintf(stream,
        "Usage: mirevan                 start the desktop pet (needs an X11 display)\n"
        "       mirevan --invoke NAME [JSON | @FILE | -]\n"
        "                               run one command without opening a window and\n"
        "                               print its JSON answer; JSON is an object of\n"
        "                               arguments (default {}), given on the command\n"
        "                               line, read from FILE (@FILE) or from standard\n"
        "                               input (-), which also takes arguments too long\n"
        "                               for the command line; exit status 1 when the\n"
        "                               arguments or the command fail\n"
        "       mirevan --version       print the version\n"
        "       mirevan -h | --help     print this help\n");
    auto data_dir = application_data_dir();
    std::fprintf(stream, "\nData folder: %s\n", data_dir ? data_dir->c_str() : ("$XDG_DATA_HOME/" + std::string(bundle_identifier)).c_str());
}

namespace {

// The arguments text as read: the text, or that it is longer than the
// command takes, or why it could not be read.
struct ArgumentsText {
    std::string text;
    bool too_long { false };
    std::optional<std::string> error;
};

// Reads the descriptor to its end, or up to one byte past `limit` and no
// further: a file, pipe or FIFO longer than the command takes costs no more
// than the command's own limit to refuse.
ArgumentsText read_within(int fd, std::size_t limit)
{
    ArgumentsText read;
    char buffer[65536];
    while (true) {
        auto const room = limit - std::min(limit, read.text.size()) + 1;
        ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            read.error = std::strerror(errno);
            return read;
        }
        if (count == 0)
            return read;
        read.text.append(buffer, static_cast<std::size_t>(count));
        if (read.text.size() > limit) {
            read.text = std::string();
            read.too_long = true;
            return read;
        }
    }
}

// The arguments text: the argument itself, or the content of the file it
// names after "@" (a regular file, a pipe or a FIFO, as a shell's process
// substitution gives), or of standard input for "-", read up to the
// command's limit. A JSON object never begins with either, so nothing given
// as JSON is taken for a file.
ArgumentsText invoke_arguments_text(std::string_view argument, std::size_t limit)
{
    auto unreadable = [](std::string text) { return ArgumentsText { {}, false, std::move(text) }; };
    if (argument.starts_with('@')) {
        auto const path = std::filesystem::path(std::string(argument.substr(1)));
        auto const source = "cannot read arguments from " + path_text(path) + ": ";
        // The kind is checked before the file is opened: opening a device
        // may wait or act, and opening a FIFO waits for its writer, as any
        // reader of one does.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return unreadable(source + std::strerror(errno));
        if (S_ISDIR(info.st_mode))
            return unreadable(source + std::strerror(EISDIR));
        if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
            return unreadable(source + "not a regular file, a pipe or a FIFO");
        int fd = -1;
        do
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return unreadable(source + std::strerror(errno));
        // What was opened is what was checked (the path may have changed).
        if (::fstat(fd, &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))) {
            ::close(fd);
            return unreadable(source + "not a regular file, a pipe or a FIFO");
        }
        auto read = read_within(fd, limit);
        ::close(fd);
        if (read.error)
            read.error = source + *read.error;
        return read;
    }
    if (argument == "-") {
        auto read = read_within(STDIN_FILENO, limit);
        if (read.error)
            read.error = "cannot read arguments from standard input: " + *read.error;
        return read;
    }
    if (argument.size() > limit)
        return ArgumentsText { {}, true, std::nullopt };
    return ArgumentsText { std::string(argument), false, std::nullopt };
}

// Checks that the text is one JSON object within the nesting limit, as a
// page's arguments are read (a lone surrogate escape is U+FFFD), without
// building it: the command's decoder reads it, and builds only what it
// takes, so that a long byte list never becomes a tree here.
class ObjectChecker : public JsonEventTypes {
public:
    bool null() { return top_level_scalar(); }
    bool boolean(bool) { return top_level_scalar(); }
    bool number_integer(number_integer_t) { return top_level_scalar(); }
    bool number_unsigned(number_unsigned_t) { return top_level_scalar(); }
    bool number_float(number_float_t, string_t const&) { return top_level_scalar(); }
    bool string(string_t&) { return top_level_scalar(); }
    bool binary(binary_t&) { return top_level_scalar(); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t&) { return true; }

    template<typename Exception>
    bool parse_error(std::size_t, std::string const&, Exception const& error)
    {
        if (!m_error)
            m_error = json_error_text(error.what());
        return false;
    }

    std::optional<std::string> const& error() const { return m_error; }
    bool is_object() const { return m_object; }

private:
    bool top_level_scalar() { return true; }
    bool open(bool object)
    {
        if (m_depth == 0)
            m_object = object;
        if (++m_depth > json_max_depth) {
            m_error = json_too_deep_text(json_max_depth);
            return false;
        }
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    std::size_t m_depth { 0 };
    bool m_object { false };
    std::optional<std::string> m_error;
};

}

int run_headless_invoke(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mirevan --invoke COMMAND ['JSON ARGUMENTS' | @FILE | -]\n");
        return 2;
    }
    auto table = build_command_table();
    // A command takes arguments up to its own limit: past it they are
    // refused as the command refuses them, before more is read. A name no
    // command has is answered by the router, after its arguments were read
    // within the largest limit of all.
    auto const* command = table.find(argv[2]);
    auto const limit = command ? ipc::args_text_limit(*command) : ipc::args_text_limit(table);
    auto arguments = invoke_arguments_text(argc == 4 ? argv[3] : "{}", limit);
    if (arguments.too_long) {
        if (command)
            std::fprintf(stderr, "%s\n", ipc::args_too_large_error(*command).c_str());
        else
            std::fprintf(stderr, "invalid JSON arguments: arguments are too long (more than %zu bytes)\n", limit);
        return 1;
    }
    if (arguments.error) {
        std::fprintf(stderr, "invalid JSON arguments: %s\n", arguments.error->c_str());
        return 1;
    }
    // The arguments are checked here, so that a typing mistake is named as
    // such whatever the command (one without arguments never reads them).
    std::string args_json = std::move(arguments.text);
    ObjectChecker checker;
    if (!parse_json_events(args_json, checker)) {
        std::fprintf(stderr, "invalid JSON arguments: %s\n", checker.error().value_or("invalid JSON").c_str());
        return 1;
    }
    if (!checker.is_object()) {
        std::fprintf(stderr, "invalid JSON arguments: expected an object such as {\"key\": value}\n");
        return 1;
    }

    auto data_dir = application_data_dir();
    if (!data_dir) {
        std::fprintf(stderr, "%s\n", data_dir.error().c_str());
        return 1;
    }
    HeadlessApp app(*data_dir);
    app.services().set<desktop::TrayMenuItems>(std::make_shared<PrintedTrayItems>(app));
    app.services().set<notifications::UnreadCountListener>(make_tray_unread_label());

    // A window command's work runs after its answer (null once queued) and
    // reports its own failure to the pages. Here there are no pages: the
    // failure becomes the command's error, through a table holding the one
    // command with its report redirected.
    std::optional<std::string> queued_failure;
    ipc::CommandTable queued_table;
    ipc::CommandTable const* route_table = &table;
    if (auto const* spec = table.find(argv[2]); spec && spec->mode == ipc::CommandMode::Queued) {
        auto copy = *spec;
        copy.report_failure = [&queued_failure](AppHandle&, std::string const& failure) { queued_failure = failure; };
        queued_table.add(std::move(copy));
        route_table = &queued_table;
    }

    ipc::AsyncRuntime runtime(2);
    ipc::Router router(*route_table, app, runtime);

    ipc::CommandRequest request;
    request.name = argv[2];
    request.args_json = std::move(args_json);
    request.window_label = pet_window_label;

    std::mutex mutex;
    std::optional<ipc::CommandResult> answer;
    ipc::Responder responder([&](ipc::CommandResult result) {
        {
            std::lock_guard lock(mutex);
            answer.emplace(std::move(result));
        }
        app.notify();
    });
    router.dispatch(std::move(request), std::move(responder));
    app.wait_for([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    });
    runtime.join();

    if (!*answer) {
        std::fprintf(stderr, "%s\n", answer->error().c_str());
        return 1;
    }
    if (queued_failure) {
        std::fprintf(stderr, "%s\n", queued_failure->c_str());
        return 1;
    }
    std::printf("%s\n", dump_json(answer->value()).c_str());
    return 0;
}

}
