/*
 * Carries out the notifications operations on the stored cache. Every change goes through one path
 * that loads, alters and writes the cache and builds the view under a single lock, then emits the
 * view once the lock is released. A feed passes a schema check, a filter, a ranking and the size
 * limits before its items replace the stored ones, and marks without an item are dropped in the
 * same step. A failed refresh records only the error, the count and the next fetch time, while
 * opening a link does not involve the cache.
 */
#include "notifications/service.hpp"

#include "core/text.hpp"
#include "notifications/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace mirevan::notifications {

namespace {

// mark_read uses Fail, because starting afresh would store a cache holding little more than one
// read key. The feed, feed address and failure operations can go on from a default cache.
enum class OnLoadFailure {
    // The operation fails with the load's error.
    Fail,
    // The damaged file is moved aside and the operation starts from the
    // default cache.
    StartAfresh,
};

// Loads the cache under the lock, lets `change` alter it, writes it and
// builds the view; then, with the lock released, announces the view.
template<typename Change>
Result<NotificationsView> change_cache(AppHandle& app, OnLoadFailure on_failure, Change&& change)
{
    NotificationsView view;
    {
        // The lock spans load to write; otherwise two changes could load the same state and the
        // later write would undo the earlier one.
        std::lock_guard lock(CACHE_LOCK);
        auto loaded = load_cache(app);
        NotificationsCache cache;
        if (loaded) {
            cache = std::move(loaded).value();
        } else {
            if (on_failure == OnLoadFailure::Fail)
                return std::move(loaded).take_error();
            // If the damaged file cannot be moved, the operation ends here, before write_cache
            // would replace it.
            MIREVAN_TRY(keep_damaged_cache_aside(app));
        }
        change(cache);
        // A failed write returns before the emit, so listeners hear only of changes that were
        // stored.
        MIREVAN_TRY(write_cache(app, cache));
        view = cache_view(cache);
    }
    app.emit(changed_event, view_to_json(view));
    return view;
}

bool list_holds(std::optional<std::vector<std::string>> const& list, std::string_view word)
{
    // A missing or empty list sets no restriction. Otherwise one entry must match after trimming
    // and without regard to ASCII case, so " Linux " holds "linux".
    if (!list || list->empty())
        return true;
    return std::any_of(list->begin(), list->end(), [&](std::string const& entry) { return text::equals_ignoring_ascii_case(text::trim(entry), word); });
}

void keep_known_keys(std::vector<std::string>& keys, std::unordered_set<std::string> const& known)
{
    std::erase_if(keys, [&](std::string const& key) { return !known.contains(key); });
}

}

Result<NotificationsView> get_view(AppHandle& app)
{
    std::lock_guard lock(CACHE_LOCK);
    // A load error goes back to the caller; reading the view never falls back to a default cache.
    MIREVAN_TRY_ASSIGN(auto cache, load_cache(app));
    return cache_view(cache);
}

Result<NotificationsView> mark_read(AppHandle& app, std::string_view key)
{
    auto trimmed = std::string(text::trim(key));
    if (trimmed.empty())
        return make_error("notification key is empty");
    return change_cache(app, OnLoadFailure::Fail, [&](NotificationsCache& cache) {
        // A key already present is not added again, though the cache is still written and the view
        // announced. Whether an item has this key is not checked; the next ingest drops keys
        // without one.
        if (std::find(cache.read_keys.begin(), cache.read_keys.end(), trimmed) == cache.read_keys.end())
            cache.read_keys.push_back(trimmed);
    });
}

bool keeps_item(NotificationItem const& item, std::int64_t now)
{
    if (text::trim(item.id).empty())
        return false;
    if (item.delivery && !item.delivery->inbox)
        return false;
    // A time stamp that cannot be parsed counts as not given, so it does not hide the item. Both
    // ends are inclusive: an item is kept when `now` equals its start or its end.
    if (item.starts_at) {
        if (auto starts = parse_rfc3339_millis(*item.starts_at); starts && now < *starts)
            return false;
    }
    if (item.ends_at) {
        if (auto ends = parse_rfc3339_millis(*item.ends_at); ends && now > *ends)
            return false;
    }
    if (!item.target)
        return true;
    auto const& target = *item.target;
    if (!list_holds(target.platforms, platform_word) || !list_holds(target.channels, channel_word))
        return false;
    // Both version limits are inclusive, and missing places are 0: application 0.3.1 passes a
    // minimum of "0.3.1" but exceeds a maximum of "0.3".
    if (target.min_version && compare_versions(*target.min_version) == std::strong_ordering::less)
        return false;
    if (target.max_version && compare_versions(*target.max_version) == std::strong_ordering::greater)
        return false;
    return true;
}

// Replaces the cached items with those chosen from the feed and returns how many passed the filter
// but did not fit; items the filter refused are not counted. The feed is taken by value because
// its items are moved out.
std::size_t ingest_into(NotificationsCache& cache, NotificationsFeed feed, std::int64_t now)
{
    // Gathered before the cached items are cleared, so an item seen in an earlier refresh keeps
    // its first arrival time instead of `now`.
    std::unordered_map<std::string, std::int64_t> arrivals;
    for (auto const& entry : cache.items)
        arrivals[item_key(entry.item)] = entry.received_at;

    // Each kept item's rank and arrival, worked out once; the items stay
    // where they are until the chosen ones are moved out.
    struct Ranked {
        std::uint8_t rank;
        std::int64_t received_at;
        std::size_t index;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(feed.items.size());
    for (std::size_t index = 0; index < feed.items.size(); ++index) {
        auto const& item = feed.items[index];
        if (!keeps_item(item, now))
            continue;
        auto arrival = arrivals.find(item_key(item));
        auto received_at = arrival == arrivals.end() ? now : arrival->second;
        ranked.push_back({ priority_rank(item.priority), received_at, index });
    }

    // Which entries fit within the limits is decided by priority and then by
    // the feed's own order, never by arrival time: an item left out last
    // time has none, so it would count as just arrived, outrank the entries
    // kept last time and push them out, and every refresh of the same feed
    // would swap the kept half and drop its read marks. Only the first of
    // that order are sorted: a feed may hold hundreds of thousands, the
    // cache keeps a few hundred.
    auto const fits_first = [](Ranked const& a, Ranked const& b) {
        if (a.rank != b.rank)
            return a.rank > b.rank;
        // The index is unique, so no two entries tie and partial_sort, which is not stable, still
        // gives one fixed order.
        return a.index < b.index;
    };
    auto const first = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(ranked.size(), max_kept_items));
    std::partial_sort(ranked.begin(), first, ranked.end(), fits_first);
    std::vector<std::pair<std::uint8_t, CachedNotificationItem>> kept;
    kept.reserve(static_cast<std::size_t>(first - ranked.begin()));
    std::size_t bytes = 0;
    for (auto it = ranked.begin(); it != first; ++it) {
        CachedNotificationItem entry { std::move(feed.items[it->index]), it->received_at };
        bytes += entry_text_bytes(entry);
        // The first entry that passes the byte limit ends the selection, even if a smaller one
        // further on would fit: with a limit of 100, sizes 40, 50, 30 and 5 keep only the first
        // two.
        if (bytes > max_kept_items_bytes)
            break;
        kept.push_back({ it->rank, std::move(entry) });
    }

    // The kept entries are stored in the ranking's order: the inbox's.
    std::stable_sort(kept.begin(), kept.end(), [](auto const& a, auto const& b) {
        // Higher rank comes first, then the later arrival, then the smaller id; entries equal in
        // all three keep the feed's order.
        if (a.first != b.first)
            return a.first > b.first;
        if (a.second.received_at != b.second.received_at)
            return a.second.received_at > b.second.received_at;
        return a.second.item.id < b.second.item.id;
    });
    cache.items.clear();
    for (auto& [rank, entry] : kept)
        cache.items.push_back(std::move(entry));
    auto const left_out = ranked.size() - cache.items.size();

    // The keys come from the kept entries only, so the three mark lists cannot outgrow the items.
    // An item that drops out and returns later has lost its marks.
    std::unordered_set<std::string> keys;
    for (auto const& entry : cache.items)
        keys.insert(item_key(entry.item));
    keep_known_keys(cache.read_keys, keys);
    keep_known_keys(cache.dismissed_keys, keys);
    keep_known_keys(cache.delivered_keys, keys);
    cache.last_fetch_at = now;
    cache.next_fetch_after = saturating_add(now, feed_ttl_millis(feed.ttl_seconds));
    cache.refresh_failure_count = 0;
    cache.last_error.reset();
    return left_out;
}

Result<NotificationsView> ingest_feed(AppHandle& app, NotificationsFeed feed) { return ingest_feed(app, std::move(feed), current_time_millis()); }

Result<NotificationsView> ingest_feed(AppHandle& app, NotificationsFeed feed, std::int64_t now)
{
    // This runs before the cache is touched, so an unsupported feed leaves the stored items and
    // times unchanged.
    if (feed.schema_version >= 2)
        return make_error("unsupported notifications feed schema version: " + std::to_string(feed.schema_version));
    if (feed.dropped_items > 0)
        std::fprintf(stderr, "warning: notifications feed: %zu items larger than %zu bytes or nested deeper than %zu levels were left out\n",
            feed.dropped_items, max_item_bytes, max_item_depth);
    std::size_t left_out = 0;
    // The feed can be moved inside the lambda because change_cache calls it at most once.
    // `left_out` counts only if the view came back, since a failed write means nothing was stored.
    auto view = change_cache(app, OnLoadFailure::StartAfresh, [&](NotificationsCache& cache) { left_out = ingest_into(cache, std::move(feed), now); });
    if (view && left_out > 0)
        std::fprintf(stderr, "warning: notifications feed: %zu items past the first %zu (by priority, then feed order) were not kept\n", left_out,
            view->items.size());
    return view;
}

Result<NotificationsView> set_feed_url(AppHandle& app, std::string_view feed_url)
{
    MIREVAN_TRY_ASSIGN(auto override_url, check_feed_url(feed_url));
    return change_cache(app, OnLoadFailure::StartAfresh, [&](NotificationsCache& cache) {
        // Setting the same address again keeps the items and marks. With another address,
        // everything gathered from the old feed is reset, and the override is assigned after that
        // so the reset does not wipe it.
        if (cache.feed_url_override == override_url)
            return;
        cache = NotificationsCache {};
        cache.feed_url_override = std::move(override_url);
    });
}

Result<NotificationsView> record_refresh_failure(AppHandle& app, std::string_view error)
{
    return record_refresh_failure(app, error, current_time_millis());
}

Result<NotificationsView> record_refresh_failure(AppHandle& app, std::string_view error, std::int64_t now)
{
    auto cleaned = clean_error_text(error);
    return change_cache(app, OnLoadFailure::StartAfresh, [&](NotificationsCache& cache) {
        // The count stops at its maximum; wrapping to 0 would bring back the shortest delay.
        if (cache.refresh_failure_count < std::numeric_limits<std::uint32_t>::max())
            ++cache.refresh_failure_count;
        cache.last_error = cleaned;
        // Uses the count after the increment: a third failure in a row waits 7,200,000 ms from
        // `now`.
        cache.next_fetch_after = saturating_add(now, refresh_backoff_millis(cache.refresh_failure_count));
    });
}

Result<void> open_link(AppHandle& app, std::string_view url)
{
    // The same trimmed copy is checked and opened, so the text handed to the system is exactly the
    // one the link rule accepted.
    auto trimmed = std::string(text::trim(url));
    if (!link_is_allowed(trimmed))
        return make_error("notification link is not an allowed Mirevan URL");
    auto opened = app.open_uri(trimmed);
    if (!opened)
        return make_error("failed to open notification link: " + opened.error());
    return {};
}

}
