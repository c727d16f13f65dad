/*
 * Turns the notifications cache file into a NotificationsCache and back, and reads a fetched feed
 * into a NotificationsFeed. Loading goes from a size-limited file read through a field-by-field
 * parser; writing builds the whole text first and then replaces the file. A failed load leaves the
 * file where it is, so keep_damaged_cache_aside has to run before write_cache puts a new one in
 * its place. None of these functions takes CACHE_LOCK, so the caller must hold it around the whole
 * load, change and write.
 */
#include "notifications/cache.hpp"

#include "core/files.hpp"
#include "notifications/reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace mirevan::notifications {

namespace fs = std::filesystem;

namespace {

// The position of a name in these tables is the index the record callbacks below receive, so
// reordering a table means changing its reader too. The cache and entry names must also match the
// keys that cache_to_text and entry_to_json write.
constexpr std::array<std::string_view, 4> feed_fields { "schemaVersion", "generatedAt", "ttlSeconds", "items" };
constexpr std::array<std::string_view, 2> entry_fields { "item", "receivedAt" };
constexpr std::array<std::string_view, 10> cache_fields { "schemaVersion", "feedUrlOverride", "lastFetchAt", "nextFetchAfter",
    "refreshFailureCount", "lastError", "items", "readKeys", "dismissedKeys", "deliveredKeys" };

Result<CachedNotificationItem> read_entry(TextInput& input)
{
    CachedNotificationItem entry;
    MIREVAN_TRY(input.record("struct CachedNotificationItem", entry_fields, [&](TextInput& in, std::size_t index) -> Result<void> {
        if (index == 0) {
            MIREVAN_TRY_ASSIGN(entry.item, read_item(in));
        } else {
            MIREVAN_TRY_ASSIGN(entry.received_at, in.i64());
        }
        return {};
    }));
    return entry;
}

Result<NotificationsCache> read_cache(TextInput& input)
{
    NotificationsCache cache;
    MIREVAN_TRY(input.record("struct NotificationsCache", cache_fields, [&](TextInput& in, std::size_t index) -> Result<void> {
        switch (index) {
        case 0: {
            MIREVAN_TRY_ASSIGN(cache.schema_version, in.u32());
            return {};
        }
        case 1:
            return read_optional(in, cache.feed_url_override, [](TextInput& text) { return text.string(); });
        case 2:
            return read_optional(in, cache.last_fetch_at, [](TextInput& number) { return number.i64(); });
        case 3:
            return read_optional(in, cache.next_fetch_after, [](TextInput& number) { return number.i64(); });
        case 4: {
            MIREVAN_TRY_ASSIGN(cache.refresh_failure_count, in.u32());
            return {};
        }
        case 5:
            return read_optional(in, cache.last_error, [](TextInput& text) { return text.string(); });
        case 6: {
            cache.items.clear();
            // An entry that cannot be read fails the whole document; no entry is skipped here.
            return in.list([&](TextInput& element) -> Result<void> {
                MIREVAN_TRY_ASSIGN(auto entry, read_entry(element));
                cache.items.push_back(std::move(entry));
                return {};
            });
        }
        default: {
            // Indexes 7, 8 and 9 are the three key lists, which are read alike.
            auto& keys = index == 7 ? cache.read_keys : index == 8 ? cache.dismissed_keys : cache.delivered_keys;
            MIREVAN_TRY_ASSIGN(keys, read_string_list(in));
            return {};
        }
        }
    }));
    return cache;
}

// Whether an item of the feed is within the limits on one item: about how
// many bytes it takes as compact JSON, and how deeply it nests (the item
// itself is level 1). Walked without recursion (a page may nest values
// deeply) and only until a limit is passed.
bool within_item_limits(Json const& root)
{
    std::size_t size = 0;
    // Holds pointers into the item, each with its level, so nothing is copied and the nesting uses
    // heap memory instead of the call stack.
    std::vector<std::pair<Json const*, std::size_t>> pending { { &root, 1 } };
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_object() || value->is_array()) {
            // Only objects and arrays are held to the depth limit: one at the last allowed level
            // may still hold plain values, but no further object or array.
            if (depth > max_item_depth)
                return false;
            size += 2;
            for (auto it = value->begin(); it != value->end(); ++it) {
                // A member costs its key plus two quotes, a colon and a comma; an array element
                // costs a comma. So {"id":"ab"} counts 2 + 6 + 4 = 12 for 11 real bytes, as the
                // last comma is counted too.
                size += value->is_object() ? it.key().size() + 4 : 1;
                pending.emplace_back(&it.value(), depth + 1);
            }
        } else if (value->is_string()) {
            size += value->get_ref<std::string const&>().size() + 2;
        } else {
            // Numbers, true, false and null count a flat 8 bytes, whatever their length.
            size += 8;
        }
        if (size > max_item_bytes)
            return false;
    }
    return true;
}

}

fs::path cache_path(AppHandle& app) { return app.data_dir() / std::string(cache_file_name); }

Result<NotificationsCache> load_cache(AppHandle& app)
{
    auto path = cache_path(app);
    std::error_code ec;
    auto status = fs::status(path, ec);
    // With the error code, a failing status call does not throw, so a missing file and a folder
    // both end here with the default cache.
    if (!fs::is_regular_file(status))
        return NotificationsCache {};
    MIREVAN_TRY_ASSIGN(auto text, read_text_file(path, max_cache_bytes));
    auto cache = parse_cache_text(text);
    // Only parse errors get the prefix; an error from reading the file is passed on as it is.
    if (!cache)
        return make_error(std::string(cache_parse_failed_prefix) + cache.error());
    // The number in the file is read but not kept, in line with cache_to_text, which writes 1 as
    // well.
    cache->schema_version = 1;
    return cache;
}

Result<void> write_cache(AppHandle& app, NotificationsCache const& cache)
{
    auto text = cache_to_text(cache);
    // Checked before the disk is touched, so a refused write leaves the earlier file intact.
    if (text.size() > max_cache_bytes)
        return make_error("the notifications cache would be larger than " + std::to_string(max_cache_bytes) + " bytes; it was not written");
    MIREVAN_TRY(ensure_directory(app.data_dir()));
    return write_file_atomically(cache_path(app), text);
}

namespace {

// The damaged caches kept beside the cache file, oldest first.
std::vector<fs::path> kept_damaged_caches(fs::path const& folder)
{
    // The time stands first in the pair, so sorting orders by age, and by path where times are
    // equal.
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    auto const base = std::string(damaged_cache_file_name);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        // Takes the base name followed by a dot and at least one digit:
        // "notifications-cache.json.bak.2" counts, ".bak." and ".bak.old" do not.
        bool const numbered = name.size() > base.size() + 1 && name.starts_with(base + ".")
            && name.find_first_not_of("0123456789", base.size() + 1) == std::string::npos;
        std::error_code kind_ec;
        // is_regular_file follows links, so links need the separate test to be left out.
        if ((name != base && !numbered) || !it->is_regular_file(kind_ec) || it->is_symlink(kind_ec))
            continue;
        std::error_code time_ec;
        // If the time cannot be read, the call returns the smallest time value, so that copy sorts
        // as the oldest and is the first to go.
        found.emplace_back(fs::last_write_time(it->path(), time_ec), it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& [time, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

}

Result<void> keep_damaged_cache_aside(AppHandle& app)
{
    auto path = cache_path(app);
    std::error_code ec;
    // Looks at the entry itself without following a link, so a link whose target is gone still
    // counts as present and is moved.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return {};
    // The oldest kept copies make room: a cache damaged again and again
    // must not fill the disk.
    auto earlier = kept_damaged_caches(path.parent_path());
    // Leaves room for the copy about to be made: with a limit of 3 and 3 earlier copies, one is
    // removed, and with 5, three. Adding on the left avoids the unsigned wrap that size minus
    // limit would give for fewer copies. A copy that cannot be removed does not stop the move.
    for (std::size_t i = 0; i + max_damaged_caches_kept <= earlier.size(); ++i) {
        std::error_code remove_ec;
        fs::remove(earlier[i], remove_ec);
    }
    auto kept = move_aside(path, damaged_cache_file_name);
    if (!kept)
        return make_error("failed to keep the damaged notifications cache: " + kept.error());
    std::fprintf(stderr, "warning: %s could not be loaded; a new cache replaces it and the old file is kept as %s\n", path_text(path).c_str(),
        path_text(*kept).c_str());
    return {};
}

namespace {

Json entry_to_json(CachedNotificationItem const& entry)
{
    Json object = Json::object();
    object["item"] = item_to_json(entry.item);
    object["receivedAt"] = entry.received_at;
    return object;
}

}

std::size_t entry_text_bytes(CachedNotificationItem const& entry)
{
    auto text = dump_json_pretty(entry_to_json(entry));
    // In the file each of its lines is indented by two more levels, and a
    // comma and a line break part it from the next entry.
    auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Two levels are 4 spaces a line, and the comma and line break are 2 bytes: an entry of 100
    // bytes in 5 lines counts 100 + 20 + 2 = 122. Line breaks inside strings are escaped in JSON,
    // so only layout lines are counted.
    return text.size() + 4 * lines + 2;
}

std::string cache_to_text(NotificationsCache const& cache)
{
    Json document = Json::object();
    document["schemaVersion"] = 1;
    // An unset value is written as null rather than left out, so the file always has all ten keys.
    document["feedUrlOverride"] = nullable_json(cache.feed_url_override);
    document["lastFetchAt"] = nullable_json(cache.last_fetch_at);
    document["nextFetchAfter"] = nullable_json(cache.next_fetch_after);
    document["refreshFailureCount"] = cache.refresh_failure_count;
    document["lastError"] = nullable_json(cache.last_error);
    Json items = Json::array();
    for (auto const& entry : cache.items)
        items.push_back(entry_to_json(entry));
    document["items"] = std::move(items);
    document["readKeys"] = Json(cache.read_keys);
    document["dismissedKeys"] = Json(cache.dismissed_keys);
    document["deliveredKeys"] = Json(cache.delivered_keys);
    return dump_json_pretty(document);
}

Result<NotificationsCache> parse_cache_text(std::string_view text)
{
    TextInput input(text);
    MIREVAN_TRY_ASSIGN(auto cache, read_cache(input));
    MIREVAN_TRY(input.finish());
    return cache;
}

ipc::ShapeRef notifications_feed_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built once, on the first call, and shared by later callers.
    static ipc::ShapeRef const shape = [] {
        // Must follow the order and length of feed_fields, because the loop pairs the two by
        // position; a name added there without a kind here would read past the end of this array.
        ipc::ShapeRef const kinds[] = { integer(), nullable(text()), nullable(integer()), list(notification_item_shape()) };
        std::vector<ipc::ShapeField> fields;
        for (std::size_t i = 0; i < feed_fields.size(); ++i)
            fields.push_back(optional(std::string(feed_fields[i]), kinds[i]));
        return named("NotificationsFeed", object(std::move(fields)));
    }();
    return shape;
}

Result<NotificationsFeed> read_feed_value(Json const& value)
{
    NotificationsFeed feed;
    ValueInput input(value);
    MIREVAN_TRY(input.record("struct NotificationsFeed", feed_fields, [&](ValueInput& in, std::size_t index) -> Result<void> {
        switch (index) {
        case 0: {
            MIREVAN_TRY_ASSIGN(feed.schema_version, in.u32());
            return {};
        }
        case 1:
            return read_optional(in, feed.generated_at, [](ValueInput& text) { return text.string(); });
        case 2:
            return read_optional(in, feed.ttl_seconds, [](ValueInput& number) { return number.u64(); });
        default:
            feed.items.clear();
            // Reset together with the items, so the count belongs to the list being read.
            feed.dropped_items = 0;
            return in.list([&](ValueInput& element) -> Result<void> {
                // Measured before reading: one huge or deeply nested
                // announcement is left out and the others are read.
                if (!within_item_limits(element.value())) {
                    // Reports success, so the list goes on with the next element.
                    ++feed.dropped_items;
                    return {};
                }
                // Only items over the limits are skipped; one within them that cannot be read
                // fails the whole feed.
                MIREVAN_TRY_ASSIGN(auto item, read_item(element));
                feed.items.push_back(std::move(item));
                return {};
            });
        }
    }));
    return feed;
}

}
