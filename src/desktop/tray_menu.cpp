/*
 * Turns clicks on the tray menu into window, pet and exit actions, and writes the labels its items
 * show. A click arrives as an id, which is looked up in tray_items and then switched on. Labels go
 * the other way: a table row, the language and the unread count become a text that is handed to
 * TrayMenuItems. The menu items and the unread source are services that may be absent.
 */
#include "desktop/tray_menu.hpp"

#include "config/setters.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/surface_hooks.hpp"

#include <algorithm>

namespace mirevan::desktop {

std::optional<TrayItem> tray_item_from_id(std::string_view id)
{
    for (auto const& text : tray_items) {
        if (text.id == id)
            return text.item;
    }
    return std::nullopt;
}

TrayItemText const& tray_item_text(TrayItem item)
{
    // The enumerator's value is the row's index, so the rows of tray_items must stay in the order
    // of TrayItem.
    return tray_items[static_cast<std::size_t>(item)];
}

std::string tray_label(TrayItem item, std::string_view language, std::uint64_t unread_count)
{
    auto const& text = tray_item_text(item);
    std::string label(language == "zh-CN" ? text.chinese : text.english);
    // A count of 120 gives "Notifications (99)" in English; a count of 0 gives the bare label.
    if (item == TrayItem::Notifications && unread_count > 0)
        label += " (" + std::to_string(std::min(unread_count, tray_unread_cap)) + ")";
    return label;
}

std::uint64_t unread_notifications_count(AppHandle& app)
{
    auto const& source = app.services().get<desktop::UnreadNotificationsSource>();
    if (!source)
        return 0;
    // A count that cannot be read becomes 0, so the label loses its number.
    auto count = source->unread_count(app);
    return count ? *count : 0;
}

void relabel_tray_items(TrayMenuItems& items, std::string_view language, std::uint64_t unread_count)
{
    for (auto const& text : tray_items)
        items.set_label(text.item, tray_label(text.item, language, unread_count));
}

void handle_tray_menu_event(AppHandle& app, std::string const& id)
{
    auto item = tray_item_from_id(id);
    if (!item)
        return;
    switch (*item) {
    case TrayItem::Settings: {
        auto corner = cursor_menu_position(app, settings_menu_height);
        (void)show_menu_window(app, corner.x, corner.y, settings_menu_width, settings_menu_height);
        break;
    }
    case TrayItem::Notifications:
        (void)show_notifications_window(app);
        break;
    case TrayItem::Help:
        (void)show_help_window(app);
        break;
    case TrayItem::About:
        (void)show_about_window(app);
        break;
    case TrayItem::TogglePal:
        toggle_pal_visibility(app);
        break;
    case TrayItem::Quit:
        app.request_exit(0);
        break;
    }
}

void update_notifications_tray_label(AppHandle& app, std::uint64_t unread_count)
{
    auto const& items = app.services().get<desktop::TrayMenuItems>();
    if (!items)
        return;
    items->set_label(TrayItem::Notifications, tray_label(TrayItem::Notifications, config::current_language(app), unread_count));
}

}
