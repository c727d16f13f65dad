#pragma once

// The notifications view: what the pages and the tray learn about the
// notifications, built afresh from the cache at the end of every operation.

#include "core/json.hpp"
#include "notifications/cache.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::notifications {

struct NotificationViewItem {
    std::string id;
    std::string key;
    std::optional<std::uint32_t> revision;
    std::string type;
    std::string priority;
    LanguageMap title;
    LanguageMap summary;
    LanguageMap body;
    std::optional<std::string> link;
    std::int64_t received_at { 0 };
    bool read { false };

    bool operator==(NotificationViewItem const&) const = default;
};

struct NotificationsView {
    std::string feed_url;
    std::string events_url;
    std::optional<std::int64_t> last_fetch_at;
    std::optional<std::int64_t> next_fetch_after;
    std::optional<std::string> last_error;
    std::uint64_t unread_count { 0 };
    std::vector<NotificationViewItem> items;

    bool operator==(NotificationsView const&) const = default;
};

// The view of a cache; reads no file and takes no lock.
NotificationsView cache_view(NotificationsCache const& cache);

// The view as the pages receive it: camelCase keys in declared order.
Json view_to_json(NotificationsView const& view);
// What view_to_json writes, for the pages' types and the tests.
ipc::ShapeRef notifications_view_shape();

}
