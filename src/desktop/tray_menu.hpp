#pragma once

// The tray menu's items, their ids and labels in both languages, and the
// relabelling that the language setting and the notifications feed ask for.
// The shell builds the menu; its items are the TrayMenuItems service. When
// the tray could not be built that service is empty and relabelling does
// nothing.

#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::desktop {

enum class TrayItem {
    Settings,
    Notifications,
    Help,
    About,
    TogglePal,
    Quit,
};

struct TrayItemText {
    TrayItem item;
    std::string_view id;
    std::string_view english;
    std::string_view chinese;
};

// The six clickable items, top to bottom; a separator stands before "tray-quit".
inline constexpr std::array<TrayItemText, 6> tray_items { {
    { TrayItem::Settings, "tray-settings", "Settings", "设置" },
    { TrayItem::Notifications, "tray-notifications", "Notifications", "通知" },
    { TrayItem::Help, "tray-help", "Help", "帮助" },
    { TrayItem::About, "tray-about", "About", "关于" },
    { TrayItem::TogglePal, "tray-toggle-pal", "Toggle Pal", "显示 / 隐藏" },
    { TrayItem::Quit, "tray-quit", "Quit", "退出" },
} };

inline constexpr std::string_view tray_id = "mirevan-tray";
inline constexpr std::string_view tray_tooltip = "Mirevan";
// The settings window opened from the tray.
inline constexpr double settings_menu_width = 520;
inline constexpr double settings_menu_height = 420;
// The notifications label never shows more than this count.
inline constexpr std::uint64_t tray_unread_cap = 99;

std::optional<TrayItem> tray_item_from_id(std::string_view id);
TrayItemText const& tray_item_text(TrayItem item);

// The label of an item: Chinese when the language is exactly "zh-CN",
// English otherwise. The notifications label gains " (n)" for n unread
// items, n capped at 99.
std::string tray_label(TrayItem item, std::string_view language, std::uint64_t unread_count = 0);

class TrayMenuItems {
public:
    virtual ~TrayMenuItems() = default;
    // Sets the text of one item. May be called from any thread.
    virtual void set_label(TrayItem item, std::string const& label) = 0;
    // The text of one item as the menu shows it (empty where the items keep
    // no text). Main thread only; the end-to-end test hook reads it.
    virtual std::string label(TrayItem) const { return {}; }
};

// The unread count of the notifications feed, a service that start-up sets
// from the notifications subsystem (app/notifications_tray.hpp); 0 while
// there is none or when the count cannot be read.
class UnreadNotificationsSource {
public:
    virtual ~UnreadNotificationsSource() = default;
    virtual Result<std::uint64_t> unread_count(AppHandle& app) = 0;
};

std::uint64_t unread_notifications_count(AppHandle& app);

// Gives all six items their labels in `language`.
void relabel_tray_items(TrayMenuItems& items, std::string_view language, std::uint64_t unread_count);

// Answers a click on a tray item: opens the window behind it, shows or hides
// the pet, or ends the application. Unknown ids do nothing; failures of the
// window openers are dropped. Main thread only.
void handle_tray_menu_event(AppHandle& app, std::string const& id);

// Relabels the notifications item with this count, in the configured
// language; does nothing without a tray.
void update_notifications_tray_label(AppHandle& app, std::uint64_t unread_count);

}
