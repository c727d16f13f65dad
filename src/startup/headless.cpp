#include "startup/startup.hpp"

#include "ai_chat/registry.hpp"
#include "app/commands.hpp"
#include "app/notifications_tray.hpp"
#include "core/app_info.hpp"
#include "core/asset_scope.hpp"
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
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace mirevan {

namespace {

// An event's payload in at most about a hundred characters: short JSON as
// it is, a long string cut, a long object or list by its size.
std::string short_payload(Json const& payload)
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

    void emit(std::string_view event, Json const& payload) override { print("event " + std::string(event) + " " + short_payload(payload)); }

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

// The arguments text: the argument itself, or the whole content of the
// file it names after "@", or of standard input for "-". A JSON object never
// begins with either, so nothing given as JSON is taken for a file.
Result<std::string> invoke_arguments_text(std::string_view argument, std::size_t limit)
{
    auto too_long = [&] { return make_error("arguments are too long (more than " + std::to_string(limit) + " bytes)"); };
    if (argument.starts_with('@')) {
        auto const path = std::filesystem::path(std::string(argument.substr(1)));
        auto text = read_file(path, limit);
        if (!text)
            return make_error("cannot read arguments from " + path.string() + ": " + text.error());
        return std::move(*text);
    }
    if (argument == "-") {
        std::string text;
        char buffer[65536];
        while (true) {
            auto count = std::fread(buffer, 1, sizeof buffer, stdin);
            text.append(buffer, count);
            if (text.size() > limit)
                return too_long();
            if (count < sizeof buffer) {
                if (std::ferror(stdin))
                    return make_error("cannot read arguments from standard input");
                break;
            }
        }
        return text;
    }
    return std::string(argument);
}

}

int run_headless_invoke(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mirevan --invoke COMMAND ['JSON ARGUMENTS' | @FILE | -]\n");
        return 2;
    }
    auto table = build_command_table();
    auto arguments = invoke_arguments_text(argc == 4 ? argv[3] : "{}", ipc::args_text_limit(table));
    if (!arguments) {
        std::fprintf(stderr, "invalid JSON arguments: %s\n", arguments.error().c_str());
        return 1;
    }
    // The arguments are checked here, so that a typing mistake is named as
    // such whatever the command (one without arguments never reads them).
    std::string args_json = std::move(*arguments);
    // Read as a page's arguments are (a lone surrogate escape is U+FFFD);
    // their size is the command's to judge.
    auto args = read_json(args_json, JsonLimits { json_max_depth, std::numeric_limits<std::size_t>::max() });
    if (!args) {
        std::fprintf(stderr, "invalid JSON arguments: %s\n", json_error_text(args.error()).c_str());
        return 1;
    }
    if (!args->is_object()) {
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
