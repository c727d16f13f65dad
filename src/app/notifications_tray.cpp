#include "app/notifications_tray.hpp"

namespace mirevan {

namespace {

class CacheUnreadCount final : public desktop::UnreadNotificationsSource {
public:
    Result<std::uint64_t> unread_count(AppHandle& app) override { return notifications::cached_unread_count(app); }
};

class TrayUnreadLabel final : public notifications::UnreadCountListener {
public:
    void unread_count_changed(AppHandle& app, std::uint64_t unread_count) override { desktop::update_notifications_tray_label(app, unread_count); }
};

}

std::shared_ptr<desktop::UnreadNotificationsSource> make_unread_notifications_source() { return std::make_shared<CacheUnreadCount>(); }

std::shared_ptr<notifications::UnreadCountListener> make_tray_unread_label() { return std::make_shared<TrayUnreadLabel>(); }

}
