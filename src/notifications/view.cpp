/*
 * Turns the notifications cache into the view the pages get, and that view into JSON. cache_view
 * joins the cached items with the read marks, fills in default words and settles which feed
 * address applies; view_to_json writes the result key by key, and notifications_view_shape
 * describes those same keys. Nothing ties the three together, so a field added to the view has to
 * be entered in each of them.
 */
#include "notifications/view.hpp"

#include "core/text.hpp"
#include "notifications/rules.hpp"

#include <unordered_set>

namespace mirevan::notifications {

namespace {

// The stored word when it holds anything but white space, else the default.
std::string word_or(std::optional<std::string> const& word, std::string_view fallback)
{
    // The word is trimmed only for the test and returned as stored: " high " keeps its spaces,
    // while "  " gives the fallback.
    if (word && !text::trim(*word).empty())
        return *word;
    return std::string(fallback);
}

}

NotificationsView cache_view(NotificationsCache const& cache)
{
    std::unordered_set<std::string> read_keys(cache.read_keys.begin(), cache.read_keys.end());
    NotificationsView view;
    view.items.reserve(cache.items.size());
    for (auto const& entry : cache.items) {
        auto const& item = entry.item;
        NotificationViewItem shown;
        shown.id = item.id;
        shown.key = item_key(item);
        shown.revision = item.revision;
        shown.type = word_or(item.type, "announcement");
        shown.priority = word_or(item.priority, "normal");
        shown.title = item.title;
        shown.summary = item.summary;
        shown.body = item.body;
        // A link that is not allowed is dropped, but its item is still shown, with link left
        // empty.
        if (item.link && link_is_allowed(*item.link))
            shown.link = item.link;
        shown.received_at = entry.received_at;
        shown.read = read_keys.contains(shown.key);
        // Only items in the cache count: with three items, one of them marked read, the count is
        // 2, whatever other keys the read list holds.
        if (!shown.read)
            ++view.unread_count;
        view.items.push_back(std::move(shown));
    }
    // A missing or blank override gives way to the built-in address. The events address is derived
    // from the one chosen here, so the choice has to come first.
    auto override_url = cache.feed_url_override ? text::trim(*cache.feed_url_override) : std::string_view();
    view.feed_url = override_url.empty() ? builtin_feed_url() : std::string(override_url);
    view.events_url = derive_events_url(view.feed_url);
    view.last_fetch_at = cache.last_fetch_at;
    view.next_fetch_after = cache.next_fetch_after;
    view.last_error = cache.last_error;
    return view;
}

ipc::ShapeRef notifications_view_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built on the first call and reused afterwards; a local static is initialised once even when
    // several threads arrive together.
    static ipc::ShapeRef const shape = [] {
        auto const language_map = named("LanguageMap", map(text()));
        auto const item = named("NotificationViewItem",
            object({ required("id", text()), required("key", text()), required("revision", nullable(integer())), required("type", text()),
                required("priority", text()), required("title", language_map), required("summary", language_map), required("body", language_map),
                required("link", nullable(text())), required("receivedAt", integer()), required("read", boolean()) }));
        return named("NotificationsView",
            object({ required("feedUrl", text()), required("eventsUrl", text()), required("lastFetchAt", nullable(integer())),
                required("nextFetchAfter", nullable(integer())), required("lastError", nullable(text())), required("unreadCount", integer()),
                required("items", list(item)) }));
    }();
    return shape;
}

Json view_to_json(NotificationsView const& view)
{
    Json items = Json::array();
    for (auto const& item : view.items) {
        Json object = Json::object();
        object["id"] = item.id;
        object["key"] = item.key;
        // Optional fields get their key even when they hold nothing, because the shape lists them
        // as required but nullable.
        object["revision"] = nullable_json(item.revision);
        object["type"] = item.type;
        object["priority"] = item.priority;
        object["title"] = language_map_to_json(item.title);
        object["summary"] = language_map_to_json(item.summary);
        object["body"] = language_map_to_json(item.body);
        object["link"] = nullable_json(item.link);
        object["receivedAt"] = item.received_at;
        object["read"] = item.read;
        items.push_back(std::move(object));
    }
    Json object = Json::object();
    object["feedUrl"] = view.feed_url;
    object["eventsUrl"] = view.events_url;
    object["lastFetchAt"] = nullable_json(view.last_fetch_at);
    object["nextFetchAfter"] = nullable_json(view.next_fetch_after);
    object["lastError"] = nullable_json(view.last_error);
    object["unreadCount"] = view.unread_count;
    object["items"] = std::move(items);
    return object;
}

}
