// Feeds arbitrary text to the two notifications readers: as the cache file
// and, once parsed, as the feed argument. Whatever the cache reader accepts
// must write back to a text that reads to the same cache; whatever the feed
// reader accepts must survive ingestion, the view and the same round trip.

#include "core/text.hpp"
#include "notifications/cache.hpp"
#include "notifications/service.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace mirevan::notifications;

namespace {

void expect_round_trip(NotificationsCache const& cache)
{
    auto written = cache_to_text(cache);
    auto again = parse_cache_text(written);
    if (!again.ok()) {
        std::fprintf(stderr, "written cache does not read back: %s\n%s\n", again.error().c_str(), written.c_str());
        std::abort();
    }
    auto expected = cache;
    expected.schema_version = 1;
    if (!(*again == expected)) {
        std::fprintf(stderr, "written cache reads back differently:\n%s\n", written.c_str());
        std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    // The loader refuses other bytes before the reader sees them.
    if (!mirevan::text::is_valid_utf8(text))
        return 0;

    if (auto cache = parse_cache_text(text); cache.ok()) {
        expect_round_trip(*cache);
        (void)mirevan::dump_json(view_to_json(cache_view(*cache)));
    }

    auto value = mirevan::Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return 0;
    auto feed = read_feed_value(value);
    if (!feed.ok())
        return 0;
    NotificationsCache cache;
    ingest_into(cache, std::move(feed).value(), 1704067200000);
    (void)mirevan::dump_json(view_to_json(cache_view(cache)));
    expect_round_trip(cache);
    return 0;
}
