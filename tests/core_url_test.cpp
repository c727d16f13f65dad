#include "ai_chat/websocket.hpp"
#include "core/json.hpp"
#include "core/url.hpp"
#include "notifications/rules.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace mirevan;

namespace {

// Whether a host is this computer decides where plain http (the feed) and a
// token over plain ws:// (the runtime transport) are allowed, so every reader
// answers from one table, which the pages' tests read as well.
struct LoopbackCase {
    std::string host;
    bool loopback;
};

std::vector<LoopbackCase> loopback_cases()
{
    std::ifstream file(test::fixtures_dir() / "shared" / "loopback_hosts.json");
    auto json = Json::parse(file);
    std::vector<LoopbackCase> cases;
    for (auto const& row : json.at("cases"))
        cases.push_back({ row.at("host").get<std::string>(), row.at("loopback").get<bool>() });
    return cases;
}

}

TEST(Loopback, every_reader_judges_a_host_the_same)
{
    auto cases = loopback_cases();
    ASSERT_GT(cases.size(), 10u);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_loopback_host(c.host), c.loopback);

        auto address = "http://" + c.host + ":8080/feed.json";
        // An address that does not parse at all is not this computer either.
        auto url = parse_absolute_url(address);
        EXPECT_EQ(url.ok() && is_loopback_host(*url), c.loopback) << (url.ok() ? std::string() : url.error());

        auto feed = notifications::check_feed_url(address);
        EXPECT_EQ(feed.ok(), c.loopback) << (feed.ok() ? std::string("accepted") : feed.error());

        auto ws = ai_chat::parse_ws_url("ws://" + c.host + ":43112/api/ws");
        EXPECT_EQ(ws.ok() && ai_chat::is_loopback_host(ws->host), c.loopback) << (ws.ok() ? ws->host : ws.error());
    }
}

TEST(Urls, only_absolute_addresses_parse)
{
    for (auto good : { "https://h.example/a?b#c", "http://127.0.0.1:8080", "ws://[::1]:1/x?y", "app://localhost/a%20b" })
        EXPECT_TRUE(parse_absolute_url(good).ok()) << good;
    // The last three: an authority that a dotted quad or a port ends early
    // (which the URL library would otherwise split into host and path).
    for (auto bad : { "", "/relative/path", "127.0.0.1:80", "http://h.example/a b", "http://[::1/", "http://h.example:8x/",
             "http://127.0.0.1.example.com/", "http://1.2.3.4.com?q" })
        EXPECT_FALSE(parse_absolute_url(bad).ok()) << bad;
}
