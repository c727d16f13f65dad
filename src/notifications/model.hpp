#pragma once

// A notification item as the native side holds it, with its audience and
// delivery flags: plain values with JSON readers (from a parsed value for
// the feed, from text for the cache file) and one writer (the cache file's).
// The model validates no content; ingestion and the view do.

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/shape.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::notifications {

// Texts by language tag. The order carries no meaning; a sorted map keeps
// written files the same from run to run.
using LanguageMap = std::map<std::string, std::string>;

struct NotificationTarget {
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::vector<std::string>> channels;
    std::optional<std::string> min_version;
    std::optional<std::string> max_version;

    bool operator==(NotificationTarget const&) const = default;
};

struct NotificationDelivery {
    bool inbox { true };
    bool bubble { false };

    bool operator==(NotificationDelivery const&) const = default;
};

struct NotificationItem {
    std::string id;
    std::optional<std::uint32_t> revision;
    std::optional<std::string> type;
    std::optional<std::string> priority;
    LanguageMap title;
    LanguageMap summary;
    LanguageMap body;
    std::optional<std::string> link;
    std::optional<std::string> starts_at;
    std::optional<std::string> ends_at;
    std::optional<NotificationTarget> target;
    std::optional<NotificationDelivery> delivery;

    bool operator==(NotificationItem const&) const = default;
};

// An item of the feed larger than this (about its size as compact JSON), or
// nested deeper than this, is left out of the feed.
inline constexpr std::size_t max_item_bytes = 64 * 1024;
inline constexpr std::size_t max_item_depth = 64;

// Reads an item from a parsed JSON value (the feed path). The error text
// carries no position.
Result<NotificationItem> read_item_value(Json const& value);
// The fields read_item_value takes (the object form), for the pages' types
// and the tests. Every field may be left out.
ipc::ShapeRef notification_item_shape();

// A present value, or null.
template<typename T>
Json nullable_json(std::optional<T> const& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json language_map_to_json(LanguageMap const& map);

// Writes the records as JSON objects with every key, in declared order.
Json item_to_json(NotificationItem const& item);
Json target_to_json(NotificationTarget const& target);
Json delivery_to_json(NotificationDelivery const& delivery);

}
