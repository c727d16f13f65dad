#include "ai_chat/ws_url.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

#include <charconv>

namespace mirevan::ai_chat {

Result<WsUrl> parse_ws_url(std::string_view url)
{
    auto parsed = parse_absolute_url(url);
    if (!parsed) {
        if (url.find("://") == std::string_view::npos)
            return make_error("relative URL without a scheme");
        return make_error(parsed.error());
    }
    WsUrl result;
    auto scheme = text::ascii_lower(parsed->scheme());
    if (scheme == "wss")
        result.tls = true;
    else if (scheme != "ws")
        return make_error("unsupported URL scheme: " + std::string(parsed->scheme()));
    if (parsed->has_userinfo())
        return make_error("credentials in the URL are not supported");
    if (parsed->host_type() == boost::urls::host_type::ipvfuture)
        return make_error("invalid IPv6 address");
    std::string_view host = parsed->encoded_host_address();
    if (host.empty())
        return make_error("empty host");
    result.host = std::string(host);

    std::string target(parsed->encoded_path());
    if (parsed->has_query())
        target += "?" + std::string(parsed->encoded_query());
    if (target.empty() || target.front() == '?')
        target.insert(0, "/");
    result.target = std::move(target);

    std::uint16_t const default_port = result.tls ? 443 : 80;
    result.port = default_port;
    if (parsed->has_port()) {
        std::string_view port_text = parsed->port();
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (port_text.empty() || port_text.size() > 5 || error != std::errc() || end != port_text.data() + port_text.size() || value > 65535)
            return make_error("invalid port number");
        result.port = static_cast<std::uint16_t>(value);
        result.port_given = true;
    }
    bool const ipv6 = parsed->host_type() == boost::urls::host_type::ipv6;
    result.host_header = ipv6 ? "[" + result.host + "]" : result.host;
    if (result.port != default_port)
        result.host_header += ":" + std::to_string(result.port);
    return result;
}

std::optional<std::uint16_t> ws_url_port(std::string_view url)
{
    auto parsed = parse_ws_url(url);
    if (!parsed || !parsed->port_given)
        return std::nullopt;
    return parsed->port;
}

}
