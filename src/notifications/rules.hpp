#pragma once

// The small rules of the notifications feed: the priority rank, the version
// comparison, the time-stamp parser and its day count, the item key, the
// link rule, the events address, the feed address checks, the refresh
// back-off and the cleaning of a stored error text. None of them touches a
// file or takes a lock.

#include "core/result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::notifications {

struct NotificationItem;

// What this build of the application is, for the audience filter: the same
// platform word that the pages send with their feed requests.
inline constexpr std::string_view application_version = "0.3.1";
inline constexpr std::string_view platform_word = "linux";
inline constexpr std::string_view channel_word = "stable";

// Host names of the product's services (build settings). The avatar
// generator page is served from the main site's bare domain, so it needs no
// link origin of its own.
inline constexpr std::string_view feed_service_host = "notify.mirevan.app";
inline constexpr std::string_view site_host = "mirevan.app";
inline constexpr std::string_view site_www_host = "www.mirevan.app";

std::string builtin_feed_url();
std::string builtin_events_url();

// Milliseconds since 1970-01-01T00:00:00Z by the system wall clock: 0 before
// 1970, the largest count when it would not fit.
std::int64_t current_time_millis();

// 1 low, 2 normal, 3 high, 4 critical, after trimming and ASCII
// lower-casing; anything else (or nothing) ranks as normal.
std::uint8_t priority_rank(std::optional<std::string> const& priority);

// The application version against `version`: greater when the application
// is newer. Any run of non-digits separates numbers; at most four numbers
// count, missing ones are 0.
std::strong_ordering compare_versions(std::string_view version);

// Days from 1970-01-01 to the date (negative before it), or none when the
// day or month is 0, the month is above 12, or a month shorter than 31 days
// is exceeded (the caller checks the 31-day months).
std::optional<std::int64_t> days_from_civil(std::uint32_t year, std::uint32_t month, std::uint32_t day);

// An RFC 3339 time stamp as whole milliseconds since the epoch (fractions
// are skipped), or none when the text is not one.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

// The trimmed id, followed by "@" and the revision when there is one.
std::string item_key(NotificationItem const& item);

// Whether a link may be shown and opened: https on the product's own
// origins only, with no control characters.
bool link_is_allowed(std::string_view link);

// The change-events address that belongs to a feed address.
std::string derive_events_url(std::string_view feed_url);

// Checks a feed address the user chose. Returns the override to store: none
// for an empty or blank text, else the trimmed address.
Result<std::optional<std::string>> check_feed_url(std::string_view feed_url);

// How long to wait after the n-th refresh failure in a row.
std::int64_t refresh_backoff_millis(std::uint32_t failure_count);

// The feed's time to live in milliseconds, within 30 minutes and 24 hours;
// 6 hours when the feed gives none.
std::int64_t feed_ttl_millis(std::optional<std::uint64_t> ttl_seconds);

// An error text as stored: the JSON library's tags are dropped, white space
// runs become one space, the ends are trimmed, and more than 240 characters
// are cut to 240 followed by "...".
std::string clean_error_text(std::string_view error);

// a + b, held at the ends of the 64-bit range.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}
