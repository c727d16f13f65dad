/*
 * Turns the raw texts and counts of a notifications feed into values that can be ranked, compared,
 * stored or refused, keeping no state between calls. A time stamp passes through digit extraction,
 * range checks, a day count and a zone offset to reach milliseconds, the unit that the clock, the
 * back-off and the feed's lifetime share. The date functions return an empty optional for input
 * they cannot use and leave its meaning to the caller, while the feed address check returns an
 * error text. The link, address and error text functions walk decoded code points, so their limits
 * count characters, not bytes.
 */
#include "notifications/rules.hpp"

#include "core/text.hpp"
#include "core/url.hpp"
#include "notifications/model.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <vector>

namespace mirevan::notifications {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Expects a decoded code point, not a byte: a UTF-8 continuation byte such as 0x80 would fall into
// the upper range by itself.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Up to four numbers of a version text; a number too large for 32 bits is
// left out but still counts as one of the four.
std::vector<std::uint32_t> version_numbers(std::string_view version)
{
    std::vector<std::uint32_t> numbers;
    std::size_t pieces = 0;
    std::size_t i = 0;
    while (i < version.size() && pieces < 4) {
        if (!is_ascii_digit(version[i])) {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        bool fits = true;
        while (i < version.size() && is_ascii_digit(version[i])) {
            value = value * 10 + static_cast<std::uint64_t>(version[i] - '0');
            // Going back to 0 keeps the 64-bit total from overflowing on a very long run of
            // digits, while `fits` stays false for the whole run. In "1.99999999999.3" the middle
            // number is left out, so the result is {1, 3}.
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                fits = false;
                value = 0;
            }
            ++i;
        }
        ++pieces;
        if (fits)
            numbers.push_back(static_cast<std::uint32_t>(value));
    }
    return numbers;
}

bool is_leap_year(std::uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; both callers check that first.
std::uint32_t month_length(std::uint32_t year, std::uint32_t month)
{
    static constexpr std::array<std::uint32_t, 12> lengths { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && is_leap_year(year))
        return 29;
    return lengths[month - 1];
}

// The number made of `count` ASCII digits at `pos`, or none.
std::optional<std::uint32_t> digits_at(std::string_view text, std::size_t pos, std::size_t count)
{
    std::uint32_t value = 0;
    // There is no bounds check here: the caller makes sure that `pos + count` lies within the
    // text.
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_ascii_digit(text[i]))
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return value;
}

// The origin must be followed by the end or a slash, so the site host continued by ".other" or
// ":8443" does not match. The text must already be lower-cased.
bool starts_with_origin(std::string_view lowered, std::string_view origin)
{
    if (!lowered.starts_with(origin))
        return false;
    return lowered.size() == origin.size() || lowered[origin.size()] == '/';
}

// The host part of an address: after "://" up to the first "/", "?" or "#".
std::string_view host_part(std::string_view address)
{
    auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    // The result still holds any user info and port, which check_feed_url relies on when it looks
    // for "@" and a leading ":".
    auto rest = address.substr(scheme_end + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

}

std::string builtin_feed_url() { return "https://" + std::string(feed_service_host) + "/notifications/feed.json"; }

std::string builtin_events_url() { return "https://" + std::string(feed_service_host) + "/notifications/events"; }

std::int64_t current_time_millis()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

std::uint8_t priority_rank(std::optional<std::string> const& priority)
{
    if (!priority)
        return 2;
    auto word = text::ascii_lower(text::trim(*priority));
    if (word == "low")
        return 1;
    if (word == "high")
        return 3;
    if (word == "critical")
        return 4;
    return 2;
}

std::strong_ordering compare_versions(std::string_view version)
{
    auto ours = version_numbers(application_version);
    auto theirs = version_numbers(version);
    for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
        std::uint32_t a = i < ours.size() ? ours[i] : 0;
        std::uint32_t b = i < theirs.size() ? theirs[i] : 0;
        if (a != b)
            return a <=> b;
    }
    return std::strong_ordering::equal;
}

std::optional<std::int64_t> days_from_civil(std::uint32_t year, std::uint32_t month, std::uint32_t day)
{
    if (day == 0 || month == 0 || month > 12)
        return std::nullopt;
    auto length = month_length(year, month);
    if (length < 31 && day > length)
        return std::nullopt;
    // The year is counted from March, so that a leap day comes last; January and February belong
    // to the year before.
    std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // An era is 400 years. Division truncates toward zero, so a negative year is shifted first:
    // January of year 0 gives y = -1, era -1 and year of era 399.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    std::int64_t doy = (153 * shifted_month + 2) / 5 + day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years and 719468 the days from March 1 of year 0 to the epoch. For
    // 1970-01-01, era 4 gives 584388 and doe is 135080, which add up to 719468 and so return 0.
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text)
{
    // Nineteen characters of date and time plus a zone letter are the shortest form; this keeps
    // the fixed positions below, up to text[19], in range.
    if (text.size() < 20)
        return std::nullopt;
    auto year = digits_at(text, 0, 4);
    auto month = digits_at(text, 5, 2);
    auto day = digits_at(text, 8, 2);
    auto hour = digits_at(text, 11, 2);
    auto minute = digits_at(text, 14, 2);
    auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    char const separator = text[10];
    if (text[4] != '-' || text[7] != '-' || (separator != 'T' && separator != 't' && separator != ' ') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    // The month is tested before month_length uses it. Second 60 is let through for leap seconds
    // and counts as the first second of the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > month_length(*year, *month) || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;

    std::size_t pos = 19;
    if (text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_ascii_digit(text[pos]))
            ++pos;
    }
    if (pos >= text.size())
        return std::nullopt;
    std::int64_t offset = 0;
    char const zone = text[pos];
    if (zone == '+' || zone == '-') {
        // A numeric zone takes six characters, as in "+02:00"; the size is tested first so that
        // the reads after it stay inside the text.
        if (pos + 6 > text.size() || text[pos + 3] != ':')
            return std::nullopt;
        auto offset_hours = digits_at(text, pos + 1, 2);
        auto offset_minutes = digits_at(text, pos + 4, 2);
        if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59)
            return std::nullopt;
        offset = static_cast<std::int64_t>(*offset_hours) * 3600 + *offset_minutes * 60;
        if (zone == '-')
            offset = -offset;
    } else if (zone != 'Z' && zone != 'z') {
        return std::nullopt;
    }

    auto days = days_from_civil(*year, *month, *day);
    if (!days)
        return std::nullopt;
    // The offset is subtracted to reach UTC: 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
    std::int64_t seconds = *days * 86400 + static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second - offset;
    return seconds * 1000;
}

std::string item_key(NotificationItem const& item)
{
    // An id " news " with revision 2 gives "news@2". A new revision is therefore a new key: marks
    // and arrival time of the old one do not carry over.
    std::string key(text::trim(item.id));
    if (item.revision)
        key += "@" + std::to_string(*item.revision);
    return key;
}

bool link_is_allowed(std::string_view link)
{
    auto trimmed = text::trim(link);
    if (trimmed.empty())
        return false;
    auto lowered = text::ascii_lower(trimmed);
    bool on_allowed_origin = false;
    for (auto host : { site_host, site_www_host }) {
        if (starts_with_origin(lowered, "https://" + std::string(host)))
            on_allowed_origin = true;
    }
    if (!on_allowed_origin)
        return false;
    // The origin test covers only the start of the link, so the whole text is walked for control
    // characters.
    for (std::size_t i = 0; i < trimmed.size();) {
        auto decoded = text::decode_at(trimmed, i);
        if (is_control(decoded.code_point))
            return false;
        i += decoded.length;
    }
    return true;
}

std::string derive_events_url(std::string_view feed_url)
{
    auto base = text::trim(feed_url);
    // The query and fragment go first, since the suffix tests need the path at the end.
    base = base.substr(0, base.find_first_of("?#"));
    constexpr std::string_view full_suffix = "/notifications/feed.json";
    constexpr std::string_view short_suffix = "/feed.json";
    if (base.ends_with(full_suffix))
        return std::string(base.substr(0, base.size() - full_suffix.size())) + "/notifications/events";
    if (base.ends_with(short_suffix))
        return std::string(base.substr(0, base.size() - short_suffix.size())) + "/events";
    // With any other path only the scheme and host are kept. The search starts past "://", so it
    // finds the first slash of the path, and without one the whole base is the origin.
    auto scheme_end = base.find("://");
    if (scheme_end != std::string_view::npos) {
        auto origin = base.substr(0, base.find('/', scheme_end + 3));
        return std::string(origin) + "/notifications/events";
    }
    return "http://127.0.0.1:17865/notifications/events";
}

Result<std::optional<std::string>> check_feed_url(std::string_view feed_url)
{
    auto address = text::trim(feed_url);
    if (address.empty())
        return std::optional<std::string>();
    std::size_t characters = 0;
    bool has_space_or_control = false;
    for (std::size_t i = 0; i < address.size();) {
        auto decoded = text::decode_at(address, i);
        if (text::is_white_space(decoded.code_point) || is_control(decoded.code_point))
            has_space_or_control = true;
        ++characters;
        i += decoded.length;
    }
    // The errors are tested after the full walk, so a text that is both too long and contains
    // spaces is reported as too long.
    if (characters > 2048)
        return make_error("feed_url is too long");
    if (has_space_or_control)
        return make_error("feed_url cannot contain spaces or control characters");
    bool const plain_http = address.starts_with("http://");
    if (!plain_http && !address.starts_with("https://"))
        return make_error("feed_url must start with http:// or https://");
    auto host = host_part(address);
    // A host of only ":8080" is refused, and so is user info, because what stands before "@" is
    // not the host that would be contacted.
    if (host.empty() || host.starts_with(":") || host.find('@') != std::string_view::npos)
        return make_error("feed_url must include a host");
    // The feed decides which links and texts the pet shows: unencrypted, it
    // could be changed on the way. Plain http stays for a feed served on
    // this computer (development and tests).
    if (plain_http) {
        auto parsed = parse_absolute_url(address);
        if (!parsed || !is_loopback_host(*parsed))
            return make_error("feed_url must use https:// unless its host is this computer");
    }
    return std::optional<std::string>(std::string(address));
}

// The count includes the failure just recorded: the first waits 5 minutes, then 30 minutes, 2
// hours, 6 hours, and 24 hours from the fifth on.
std::int64_t refresh_backoff_millis(std::uint32_t failure_count)
{
    switch (failure_count) {
    case 0:
    case 1:
        return 300'000;
    case 2:
        return 1'800'000;
    case 3:
        return 7'200'000;
    case 4:
        return 21'600'000;
    default:
        return 86'400'000;
    }
}

std::int64_t feed_ttl_millis(std::optional<std::uint64_t> ttl_seconds)
{
    if (!ttl_seconds)
        return 21'600'000;
    // Seconds are capped before the multiplication so that the product fits a signed 64-bit value.
    // A lifetime of 60 becomes 60,000 and is raised to 1,800,000; 7200 stays 7,200,000.
    constexpr std::uint64_t max_seconds = static_cast<std::uint64_t>(int64_max) / 1000;
    auto millis = static_cast<std::int64_t>(std::min(*ttl_seconds, max_seconds) * 1000);
    return std::clamp<std::int64_t>(millis, 1'800'000, 86'400'000);
}

namespace {

// The error without the JSON library's tags ("[json.exception.parse_error.101] "),
// which say nothing to a user.
std::string without_library_tags(std::string_view error)
{
    constexpr std::string_view tag = "[json.exception.";
    std::string out;
    while (true) {
        auto start = error.find(tag);
        // A tag without its closing bracket counts as not found, and the rest of the text is kept
        // as it is.
        auto end = start == std::string_view::npos ? start : error.find(']', start + tag.size());
        if (end == std::string_view::npos) {
            out.append(error);
            return out;
        }
        out.append(error.substr(0, start));
        error.remove_prefix(end + 1);
        if (error.starts_with(' '))
            error.remove_prefix(1);
    }
}

}

std::string clean_error_text(std::string_view raw_error)
{
    // `error` is only a view, so this string must live until the loop ends.
    auto const untagged = without_library_tags(raw_error);
    std::string_view error = untagged;
    std::string cleaned;
    std::size_t characters = 0;
    bool pending_space = false;
    bool cut = false;
    for (std::size_t i = 0; i < error.size();) {
        auto decoded = text::decode_at(error, i);
        if (text::is_white_space(decoded.code_point)) {
            // A space is only noted here and written before the next visible character, which
            // drops spaces at both ends and merges runs.
            pending_space = !cleaned.empty();
            i += decoded.length;
            continue;
        }
        if (pending_space) {
            // The cut is decided only when another visible character follows, so exactly 240
            // characters with trailing spaces get no "...". The space may itself be the 240th,
            // hence the second test below.
            if (characters == 240) {
                cut = true;
                break;
            }
            cleaned += ' ';
            ++characters;
            pending_space = false;
        }
        if (characters == 240) {
            cut = true;
            break;
        }
        cleaned.append(error.substr(i, decoded.length));
        ++characters;
        i += decoded.length;
    }
    if (cut)
        cleaned += "...";
    return cleaned;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    // The limit is moved to the other side of the comparison because signed overflow is undefined:
    // with a = max - 5 and b = 10, a > max - 10 holds and the result is max.
    if (b > 0 && a > int64_max - b)
        return int64_max;
    if (b < 0 && a < int64_min - b)
        return int64_min;
    return a + b;
}

}
