#pragma once

// The desktop shell: GTK main loop, one shared web context with persistent
// local storage, the windows by label, the script bridge and the command
// router. It is the application handle the commands receive.

#include "core/app_handle.hpp"
#include "core/asset_scope.hpp"
#include "ipc/async_runtime.hpp"
#include "ipc/router.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/window_definition.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace mirevan::shell {

class WebWindow;
}

namespace mirevan::x11 {
class WorkAreaWatch;
}

namespace mirevan::shell {

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
    Focused,
    Unfocused,
    Moved,
    Resized,
};

class Application;

using SetupHook = std::function<Result<void>(Application&)>;
// Makes the window of a definition (make_window<T> in web_window.hpp), its
// page's view related to `related_view` (null: a web process of its own).
using WindowMaker = std::unique_ptr<WebWindow> (*)(Application&, WindowDefinition const&, WebKitWebView* related_view);
using WindowEventHook = std::function<void(Application&, WebWindow&, WindowEventKind)>;
using MenuEventHook = std::function<void(Application&, std::string const&)>;

// Collects what start-up registers before the event loop runs.
class Builder {
public:
    Builder& with_dialogs();
    Builder& on_window_event(WindowEventHook hook);
    Builder& on_menu_event(MenuEventHook hook);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(ipc::CommandTable table);

    bool m_dialogs { false };
    WindowEventHook m_window_event;
    MenuEventHook m_menu_event;
    SetupHook m_setup;
    std::shared_ptr<ipc::CommandTable> m_table;
};

// What the shell is told before any window exists.
struct Context {
    std::filesystem::path data_dir;
    WindowDefinition main_window;
    // Page files compiled into the binary.
    std::vector<std::string> embedded_pages;
};

class Application final : public AppHandle {
public:
    Application(Builder builder, Context context);
    ~Application() override;

    // Enters the event loop; returns the exit code once it ends. Errors of
    // the setup hook end start-up and are returned as an error.
    Result<int> run();

    // Creates a window with `make` and loads its page, or finds the one of
    // that label; main thread only.
    WebWindow* create_window(WindowDefinition const& definition, WindowMaker make);
    // Takes the window out of the application at once (lookups no longer
    // find it) and destroys it from the main loop, so that a caller inside
    // one of that window's own handlers is safe. False when there is none.
    bool destroy_window(std::string_view label);
    WebWindow* web_window(std::string_view label);
    std::vector<std::string> window_labels() const;

    // A menu that can open an auxiliary window was shown (the tray's, the
    // pet's chat list) or a gesture that opens one began (the play menu's
    // hold): the auxiliary pages' web process is started now unless it
    // runs, so that the window picked a moment later loads at once (see
    // prepare_auxiliary_process).
    void handle_menu_opened();

    void dispatch_request(ipc::CommandRequest request, ipc::Responder responder);
    void handle_window_event(WebWindow& window, WindowEventKind kind);
    void handle_menu_event(std::string const& id);

    WebKitWebContext* web_context() const { return m_web_context.get(); }
    bool dialogs_enabled() const { return m_dialogs; }
    ipc::AsyncRuntime& async_runtime() { return *m_runtime; }
    ipc::CommandTable const& command_table() const { return *m_table; }

    // AppHandle
    std::filesystem::path const& data_dir() const override { return m_context.data_dir; }
    AssetScope& asset_scope() override { return m_asset_scope; }
    void emit(std::string_view event, Json const& payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, Json const& payload) override;
    Result<void> run_on_main(std::function<void()> work) override;
    bool on_main_thread() const override;
    ShellWindow* window(std::string_view label) override;
    Result<void> open_uri(std::string const& uri) override;
    void request_exit(int code) override;
    bool is_composited() const override;

    // Tells the pet window, once things settle, that the screens or the work
    // area changed ("pal-display-changed").
    void schedule_display_change();
    void clear_display_change_source();

private:
    void create_web_context();
    void watch_display_changes();
    void prepare_auxiliary_process();
    void drop_spare_auxiliary_view();

    Context m_context;
    std::shared_ptr<ipc::CommandTable> m_table;
    bool m_dialogs { false };
    WindowEventHook m_window_event;
    MenuEventHook m_menu_event;
    SetupHook m_setup;

    AssetScope m_asset_scope;
    std::unique_ptr<ipc::AsyncRuntime> m_runtime;
    std::unique_ptr<ipc::Router> m_router;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;
    // A blank view in no window, started when a menu was shown and no
    // auxiliary page ran; the next auxiliary window takes its process.
    GObjectPtr<WebKitWebView> m_spare_view;
    guint m_spare_timeout { 0 };
    std::thread::id m_main_thread;
    std::atomic<bool> m_loop_running { false };
    int m_exit_code { 0 };
    guint m_display_change_source { 0 };
    std::unique_ptr<x11::WorkAreaWatch> m_work_area_watch;
    std::optional<std::string> m_setup_error;
};

}
