#pragma once

// The two documents of the notifications feed: the feed that a page fetched
// and hands in (read only), and the cache file `notifications-cache.json`,
// the subsystem's only persistent state. Nothing of the cache stays in
// memory: every operation takes CACHE_LOCK, loads the file, changes and
// writes it back whole, builds its view and releases the lock.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "notifications/model.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::notifications {

struct NotificationsFeed {
    std::uint32_t schema_version { 0 };
    std::optional<std::string> generated_at;
    std::optional<std::uint64_t> ttl_seconds;
    std::vector<NotificationItem> items;
    // Items of the feed that were left out because they exceed the limits
    // on one item (size or nesting); the rest of the feed is read as usual.
    std::size_t dropped_items { 0 };
};

struct CachedNotificationItem {
    NotificationItem item;
    // Milliseconds since the epoch at which the item entered the cache.
    std::int64_t received_at { 0 };

    bool operator==(CachedNotificationItem const&) const = default;
};

struct NotificationsCache {
    std::uint32_t schema_version { 1 };
    std::optional<std::string> feed_url_override;
    std::optional<std::int64_t> last_fetch_at;
    std::optional<std::int64_t> next_fetch_after;
    std::uint32_t refresh_failure_count { 0 };
    std::optional<std::string> last_error;
    std::vector<CachedNotificationItem> items;
    std::vector<std::string> read_keys;
    std::vector<std::string> dismissed_keys;
    std::vector<std::string> delivered_keys;

    bool operator==(NotificationsCache const&) const = default;
};

inline constexpr std::string_view cache_file_name = "notifications-cache.json";
// A damaged cache file is kept under this name (or this name followed by a
// number) before a new one replaces it; at most max_damaged_caches_kept are
// kept, the oldest making room for a newer one.
inline constexpr std::string_view damaged_cache_file_name = "notifications-cache.json.bak";
inline constexpr std::size_t max_damaged_caches_kept = 3;
// A cache file larger than this is refused without being read, and a cache
// whose text would be larger is not written.
inline constexpr std::size_t max_cache_bytes = 8 * 1024 * 1024;
// What ingestion keeps of a feed: the first items by priority and then by
// the feed's order (so the same feed always keeps the same items), at most
// this many and at most this many bytes of the cache file's text (the rest
// of the file holds the bookkeeping and key lists, which are cut to the
// kept items' keys), so that the file stays readable and the view small.
inline constexpr std::size_t max_kept_items = 200;
inline constexpr std::size_t max_kept_items_bytes = 2 * 1024 * 1024;
// The arguments of ingest_notifications_feed may be at most this large.
inline constexpr std::size_t max_feed_bytes = 4 * 1024 * 1024;
inline constexpr std::string_view cache_parse_failed_prefix = "notifications cache parse failed: ";

// Serialises every load, change and write of the cache file in the process.
// Not re-entrant: a holder calls only load_cache, write_cache and functions
// that take no lock.
inline std::mutex CACHE_LOCK;

std::filesystem::path cache_path(AppHandle& app);

// The cache file, or the default cache when there is none (or a folder
// stands in its place). Never writes anything.
Result<NotificationsCache> load_cache(AppHandle& app);

// Writes the whole file atomically, creating the data folder when missing.
// A text larger than max_cache_bytes is refused and the file left as it
// was, so that whatever is written can be read back.
Result<void> write_cache(AppHandle& app, NotificationsCache const& cache);

// Moves a cache file that could not be loaded aside (to
// damaged_cache_file_name), so that a new cache never silently replaces the
// user's read marks and feed address, and says so on standard error. Does
// nothing when there is no file.
Result<void> keep_damaged_cache_aside(AppHandle& app);

// The cache file's text: two-space indentation, keys in declared order,
// no line break after the closing brace.
std::string cache_to_text(NotificationsCache const& cache);

// The bytes one entry of `items` takes in the cache file's text.
std::size_t entry_text_bytes(CachedNotificationItem const& entry);

// Reads a cache document; the error is the JSON reader's description with
// its line and column (without the parse-failure prefix).
Result<NotificationsCache> parse_cache_text(std::string_view text);

// Reads the `feed` argument of ingest_notifications_feed.
Result<NotificationsFeed> read_feed_value(Json const& value);
// The fields read_feed_value takes (the object form), for the pages' types
// and the tests. Every field may be left out.
ipc::ShapeRef notifications_feed_shape();

}
