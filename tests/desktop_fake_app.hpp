#pragma once

// The desktop tests' stand-in for the auxiliary-window manager, beside the
// tests' application handle and windows (support/fake_app.hpp).

#include "desktop/surface_hooks.hpp"
#include "support/fake_app.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mirevan::test {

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
        line << "sync " << anchor << " " << rect.x << "," << rect.y << "," << rect.width << "," << rect.height << (move ? " move" : "");
        m_log.push_back(line.str());
        if (sync_error)
            return make_error(*sync_error);
        return {};
    }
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
        m_log.push_back("show_menu_window " + std::to_string(int(x)) + "," + std::to_string(int(y)) + "," + std::to_string(int(w)) + "," + std::to_string(int(h)));
        return {};
    }
    Result<void> show_notifications_window(AppHandle&) override { return log_call("show_notifications_window"); }
    Result<void> show_help_window(AppHandle&) override { return log_call("show_help_window"); }
    Result<void> show_about_window(AppHandle&) override { return log_call("show_about_window"); }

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
