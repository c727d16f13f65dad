#pragma once

// The operations of the notifications feed. Each one that reads or changes
// the cache holds CACHE_LOCK from before its load until its view is built;
// those that change it announce the view to every window afterwards.

#include "core/app_handle.hpp"
#include "core/event_names.hpp"
#include "core/result.hpp"
#include "notifications/cache.hpp"
#include "notifications/view.hpp"

#include <cstdint>
#include <string_view>

namespace mirevan::notifications {

inline constexpr std::string_view changed_event = events::notifications_changed;

// Reading the view: a cache that cannot be loaded is an error.
Result<NotificationsView> get_view(AppHandle& app);

// Marks the item key read (trimmed; blank fails with "notification key is
// empty"), rewrites the cache and announces the view.
Result<NotificationsView> mark_read(AppHandle& app, std::string_view key);

// Whether the keep rule lets this item into the cache at `now`.
bool keeps_item(NotificationItem const& item, std::int64_t now);

// Puts the kept items of the feed into the cache, ranked, at `now`; keeps
// the arrival times of known keys and the read marks of kept items. Only the
// first by priority and then by feed order within max_kept_items and
// max_kept_items_bytes are kept, so that the same feed ingested again keeps
// the same items; answers how many items that passed the keep rule were
// left out.
std::size_t ingest_into(NotificationsCache& cache, NotificationsFeed feed, std::int64_t now);

// Accepts a fetched feed: refuses unknown versions, ingests at the current
// time, writes the cache and announces the view.
Result<NotificationsView> ingest_feed(AppHandle& app, NotificationsFeed feed);
Result<NotificationsView> ingest_feed(AppHandle& app, NotificationsFeed feed, std::int64_t now);

// Sets (or with a blank text removes) the user's feed address. A different
// stored address starts the cache afresh.
Result<NotificationsView> set_feed_url(AppHandle& app, std::string_view feed_url);

// Counts a failed refresh, keeps its text and pushes the next fetch out.
Result<NotificationsView> record_refresh_failure(AppHandle& app, std::string_view error);
Result<NotificationsView> record_refresh_failure(AppHandle& app, std::string_view error, std::int64_t now);

// Opens an allowed link with the desktop's URL handler.
Result<void> open_link(AppHandle& app, std::string_view url);

}
