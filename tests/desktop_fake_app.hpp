/*
 * Test doubles that turn calls into lines of text, so a test can compare both what was asked and
 * in what order. FakeApp owns a log and lends it to the windows it creates; RecordingSurfaces
 * writes to whichever log it is given, and with the app's log its calls join the same sequence.
 * Windows and surfaces log an operation before deciding its outcome, so a failed one still leaves
 * its line. Windows have to be added before code under test looks them up.
 */
#pragma once

// A fake application handle and window for the desktop tests: windows
// record what is asked of them in a shared log, events are logged, main-thread
// work runs at once, and the data folder is a fresh temporary folder.

#include "core/app_handle.hpp"
#include "core/asset_scope.hpp"
#include "desktop/game_layer.hpp"
#include "desktop/pet_sprite.hpp"
#include "desktop/surface_hooks.hpp"
#include "support/temp_dir.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mirevan::test {

// A window that records what was asked of it.
class FakeWindow final : public ShellWindow {
public:
    explicit FakeWindow(std::string label, std::vector<std::string>& log)
        : m_label(std::move(label))
        , m_log(log)
    {
    }

    std::string const& label() const override { return m_label; }
    bool is_visible() const override { return visible; }
    Result<void> show() override { return record("show", [&] { visible = true; }); }
    Result<void> hide() override { return record("hide", [&] { visible = false; }); }
    // Only logged: neither this nor set_size changes frame, so outer_frame still answers with the
    // rectangle set_frame or the test itself stored.
    Result<void> set_position(double, double) override { return record("set_position"); }
    Result<void> set_size(double, double) override { return record("set_size"); }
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

    bool visible { true };
    LogicalRect frame;
    std::optional<desktop::PetSpriteFrame> sprite;
    std::optional<desktop::GameScene> game;
    // Operations that fail with "<operation> failed".
    std::set<std::string> failing;

private:
    // Logs first, then fails or applies. With "hide" in failing, a window labelled main logs
    // "main.hide", returns "hide failed" and stays visible, because apply is never reached.
    Result<void> record(std::string const& operation, std::function<void()> apply = {})
    {
        m_log.push_back(m_label + "." + operation);
        if (failing.count(operation))
            return make_error(operation + " failed");
        // Operations with no state to keep, such as set_size, pass no apply, and calling an empty
        // std::function throws.
        if (apply)
            apply();
        return {};
    }

    std::string m_label;
    std::vector<std::string>& m_log;
};

class FakeApp final : public AppHandle {
public:
    FakeApp() { }

    std::filesystem::path const& data_dir() const override { return m_dir.path(); }
    AssetScope& asset_scope() override { return m_scope; }
    void emit(std::string_view event, Json const& payload) override { log.push_back("emit " + std::string(event) + " " + payload.dump()); }
    Result<void> emit_to(std::string_view label, std::string_view event, Json const& payload) override
    {
        // Checked before logging, so an emit to a missing window leaves no line, unlike a window
        // operation that fails.
        if (!windows.count(std::string(label)))
            return make_error("window not found: " + std::string(label));
        log.push_back("emit_to " + std::string(label) + " " + std::string(event) + " " + payload.dump());
        return {};
    }
    Result<void> run_on_main(std::function<void()> work) override
    {
        // Runs inline, so the work's effects and log lines are in place before the caller
        // continues.
        work();
        return {};
    }
    bool on_main_thread() const override { return true; }
    ShellWindow* window(std::string_view label) override
    {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    Result<void> open_uri(std::string const&) override { return {}; }
    void request_exit(int code) override { log.push_back("exit " + std::to_string(code)); }

    // Each window lives on the heap, so the returned reference stays valid while other windows are
    // added. Adding the same label again destroys the earlier window and leaves references to it
    // dangling.
    FakeWindow& add_window(std::string const& label)
    {
        auto& slot = windows[label];
        slot = std::make_unique<FakeWindow>(label, log);
        return *slot;
    }

    // Declared before windows, so it is destroyed after the windows that hold a reference to it.
    std::vector<std::string> log;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;

private:
    TempDir m_dir;
    AssetScope m_scope;
};

// Stands in for the auxiliary-window manager.
class RecordingSurfaces final : public desktop::SurfaceWindowHooks {
public:
    explicit RecordingSurfaces(std::vector<std::string>& log)
        : m_log(log)
    {
    }
    Result<void> sync_anchored_surfaces(AppHandle&, std::string_view anchor, LogicalRect const& rect, bool move) override
    {
        std::ostringstream line;
        // The stream prints small whole doubles without decimals: a rectangle at 10, 20 sized 30
        // by 40 gives "sync main 10,20,30,40 move" for the anchor main, the last word only when
        // move is true.
        line << "sync " << anchor << " " << rect.x << "," << rect.y << "," << rect.width << "," << rect.height << (move ? " move" : "");
        m_log.push_back(line.str());
        if (sync_error)
            return make_error(*sync_error);
        return {};
    }
    // Fails on every call, after logging, so callers are exercised on their error path.
    Result<void> hide_surface_window(AppHandle&, std::string_view label) override
    {
        m_log.push_back("hide surface " + std::string(label));
        return make_error("hide failed");
    }
    desktop::MenuPosition cursor_menu_position(AppHandle&, double height) override
    {
        m_log.push_back("cursor_menu_position " + std::to_string(int(height)));
        return { 700, 300 };
    }
    Result<void> show_menu_window(AppHandle&, double x, double y, double w, double h) override
    {
        // The casts drop fractions: 700.9 is logged as 700, where to_string on the double would
        // give 700.900000.
        m_log.push_back("show_menu_window " + std::to_string(int(x)) + "," + std::to_string(int(y)) + "," + std::to_string(int(w)) + "," + std::to_string(int(h)));
        return {};
    }
    Result<void> show_notifications_window(AppHandle&) override { return log_call("show_notifications_window"); }
    Result<void> show_help_window(AppHandle&) override { return log_call("show_help_window"); }
    Result<void> show_about_window(AppHandle&) override { return log_call("show_about_window"); }

    // When set, a sync is still logged but then fails with this text.
    std::optional<std::string> sync_error;

private:
    Result<void> log_call(std::string const& name)
    {
        m_log.push_back(name);
        return make_error(name + " failed");
    }
    std::vector<std::string>& m_log;
};

}
