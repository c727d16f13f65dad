#pragma once

// The application handle of the native tests. It has a data folder (a fresh
// temporary one unless the test names one), the services with the AI runtime
// registry the program makes with its handle, an asset scope, the windows the
// test adds, and a record of what the code asked of the shell: the events
// sent (from any thread), the window operations and emits in one log, the
// links opened and the exits asked for. Main-thread work runs at once, unless
// the test keeps it for later or says that the event loop is gone.

#include "ai_chat/registry.hpp"
#include "core/app_handle.hpp"
#include "core/asset_scope.hpp"
#include "desktop/avatar_previews.hpp"
#include "desktop/game_layer.hpp"
#include "desktop/hold_meter.hpp"
#include "desktop/pet_sprite.hpp"
#include "desktop/window_layers.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::test {

// A window that records what was asked of it in the application's log as
// "<label>.<operation>" (a move or a resize with its figures: "<label>.set_position
// 10,20", "<label>.set_size 300x200").
class FakeWindow final : public ShellWindow, public desktop::PetWindowLayers, public desktop::AvatarPreviewLayer {
public:
    FakeWindow(std::string label, std::vector<std::string>& log)
        : m_label(std::move(label))
        , m_log(log)
    {
    }

    std::string const& label() const override { return m_label; }
    bool is_visible() const override { return visible; }
    Result<void> show() override { return record("show", [&] { visible = true; }); }
    Result<void> hide() override { return record("hide", [&] { visible = false; }); }
    Result<void> set_position(double x, double y) override
    {
        return record("set_position", [&] { frame.x = x, frame.y = y; }, number(x) + "," + number(y));
    }
    Result<void> set_size(double width, double height) override
    {
        return record("set_size", [&] { frame.width = width, frame.height = height; }, number(width) + "x" + number(height));
    }
    Result<void> set_frame(LogicalRect const& rect) override { return record("set_frame", [&] { frame = rect; }); }
    Result<LogicalRect> outer_frame() const override { return frame; }
    double scale_factor() const override { return 1; }
    Result<void> configure_pal_panel() override { return record("configure_pal_panel"); }
    Result<void> configure_menu_panel() override { return record("configure_menu_panel"); }
    Result<void> focus_for_keyboard() override { return record("focus_for_keyboard"); }
    Result<void> restore_nonactivating() override { return record("restore_nonactivating"); }
    Result<void> order_front_without_activation() override { return record("order_front_without_activation"); }
    unsigned long native_id() const override { return 0; }
    Result<void> draw_sprite(desktop::PetSpriteFrame const& drawn) override { return record("draw_sprite", [&] { sprite = drawn; }); }
    Result<void> draw_game(desktop::GameScene const& drawn) override { return record("draw_game", [&] { game = drawn; }); }
    Result<void> draw_hold_meter(desktop::HoldMeter const& drawn) override { return record("draw_hold_meter", [&] { hold_meter = drawn; }); }
    Result<void> show_avatar_previews(desktop::AvatarPreviewScene const& drawn) override { return record("show_avatar_previews", [&] { previews = drawn; }); }

    bool visible { true };
    LogicalRect frame;
    std::optional<desktop::PetSpriteFrame> sprite;
    std::optional<desktop::GameScene> game;
    std::optional<desktop::HoldMeter> hold_meter;
    std::optional<desktop::AvatarPreviewScene> previews;
    // Operations that fail with "<operation> failed".
    std::set<std::string> failing;

private:
    static std::string number(double value)
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    Result<void> record(std::string const& operation, std::function<void()> apply = {}, std::string const& figures = {})
    {
        m_log.push_back(m_label + "." + operation + (figures.empty() ? "" : " " + figures));
        if (failing.count(operation))
            return make_error(operation + " failed");
        if (apply)
            apply();
        return {};
    }

    std::string m_label;
    std::vector<std::string>& m_log;
};

// One event the code sent.
struct SentEvent {
    // The window's label, or "*" for an event to every window.
    std::string target;
    std::string event;
    Json payload;
};

// The events sent so far, recorded from any thread. `events()` is a copy.
class SentEvents {
public:
    std::vector<SentEvent> operator()() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    SentEvent operator[](std::size_t i) const
    {
        std::lock_guard lock(m_mutex);
        return m_events.at(i);
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    bool empty() const { return size() == 0; }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

    std::vector<SentEvent> named(std::string_view name) const
    {
        std::vector<SentEvent> found;
        for (auto const& event : (*this)()) {
            if (event.event == name)
                found.push_back(event);
        }
        return found;
    }
    // How many were sent under this name (with this payload, unless null).
    std::size_t count(std::string_view name, Json const& payload = Json()) const
    {
        std::size_t n = 0;
        for (auto const& event : named(name)) {
            if (payload.is_null() || event.payload == payload)
                ++n;
        }
        return n;
    }
    // Waits until the predicate holds for the events sent (at most 20 s, for
    // a loaded machine); whether it did.
    template<typename Predicate>
    bool wait_until(Predicate predicate) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return predicate(m_events); });
    }

    void record(SentEvent event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SentEvent> m_events;
};

// The handle, over the window type the test adds (FakeWindow unless a test
// brings its own, constructed from a label and the log).
template<typename Window>
class BasicFakeApp final : public AppHandle {
public:
    // With a fresh temporary data folder.
    BasicFakeApp()
        : m_temp_dir(std::make_unique<TempDir>())
        , m_data_dir(m_temp_dir->path())
    {
        services().set<ai_chat::AiRuntimeRegistry>(ai_chat::new_shared_runtime_registry());
    }
    explicit BasicFakeApp(std::filesystem::path data_dir)
        : m_data_dir(std::move(data_dir))
    {
        services().set<ai_chat::AiRuntimeRegistry>(ai_chat::new_shared_runtime_registry());
    }

    std::filesystem::path const& data_dir() const override { return m_data_dir; }
    AssetScope& asset_scope() override { return m_scope; }

    // Both kinds of event go to `events`, and to the log as "emit <event>"
    // and "emit_to <label> <event>". As in the shell, an event for a window
    // that does not exist fails.
    void emit(std::string_view event, Json const& payload) override
    {
        {
            std::lock_guard lock(m_log_mutex);
            log.push_back("emit " + std::string(event));
        }
        events.record({ "*", std::string(event), payload });
    }
    Result<void> emit_to(std::string_view label, std::string_view event, Json const& payload) override
    {
        if (!windows.count(std::string(label)))
            return make_error("window not found: " + std::string(label));
        {
            std::lock_guard lock(m_log_mutex);
            log.push_back("emit_to " + std::string(label) + " " + std::string(event));
        }
        events.record({ std::string(label), std::string(event), payload });
        return {};
    }
    std::vector<SentEvent> events_named(std::string_view name) const { return events.named(name); }
    // Forgets the events sent so far (a test's set-up commands send some).
    void clear_events() { events.clear(); }

    Result<void> run_on_main(std::function<void()> work) override
    {
        if (loop_gone)
            return make_error("the event loop is not running");
        if (defer_main_work) {
            std::lock_guard lock(posted_mutex);
            posted.push_back(std::move(work));
        } else {
            work();
        }
        return {};
    }
    bool on_main_thread() const override { return main_thread; }

    // The work posted so far (it may come from the runtime's threads).
    std::vector<std::function<void()>> take_posted()
    {
        std::lock_guard lock(posted_mutex);
        return std::exchange(posted, {});
    }

    ShellWindow* window(std::string_view label) override
    {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    Window& add_window(std::string const& label)
    {
        auto& slot = windows[label];
        slot = std::make_unique<Window>(label, log);
        return *slot;
    }
    Window& at(std::string_view label) { return *windows.at(std::string(label)); }

    Result<void> open_uri(std::string const& uri) override
    {
        opened.push_back(uri);
        if (open_error)
            return make_error(*open_error);
        return {};
    }
    void request_exit(int code) override { log.push_back("exit " + std::to_string(code)); }
    bool is_composited() const override { return composited; }

    SentEvents events;
    // Window operations, emits and exits in the order they happened; read it
    // from the thread that drives the test.
    std::vector<std::string> log;
    std::map<std::string, std::unique_ptr<Window>> windows;
    std::vector<std::string> opened;
    // What opening a link fails with; none opens it.
    std::optional<std::string> open_error;
    // Main-thread work is kept in `posted` instead of running at once.
    bool defer_main_work { false };
    std::vector<std::function<void()>> posted;
    std::mutex posted_mutex;
    // Main-thread work fails to be queued.
    bool loop_gone { false };
    bool main_thread { true };
    bool composited { true };

private:
    std::unique_ptr<TempDir> m_temp_dir;
    std::filesystem::path m_data_dir;
    AssetScope m_scope;
    std::mutex m_log_mutex;
};

using FakeApp = BasicFakeApp<FakeWindow>;

}
