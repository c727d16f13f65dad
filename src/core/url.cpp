#include "core/url.hpp"

#include "core/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/ipv4_address.hpp>

namespace mirevan {

namespace urls = boost::urls;

namespace {

bool is_loopback(urls::ipv4_address const& address) { return address.to_bytes()[0] == 127; }

}

Result<urls::url_view> parse_absolute_url(std::string_view text)
{
    auto parsed = urls::parse_uri(text);
    if (!parsed)
        return make_error("not a valid address: " + parsed.error().message());
    // Boost.URL 1.81 workaround: its host rule ends the authority after the
    // longest IPv4 address or port it can read and takes the rest for the
    // path, so "http://127.0.0.1.example.com/" gives the host 127.0.0.1 and
    // the path ".example.com/". After an authority the path is empty or
    // starts with "/", which such a split never does: it is refused. Can go
    // with Boost 1.82, which refuses these addresses itself.
    if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/'))
        return make_error("not a valid address: the host is followed by something that is neither a port nor a path");
    return *parsed;
}

bool is_loopback_host(urls::url_view const& url)
{
    switch (url.host_type()) {
    case urls::host_type::ipv4:
        return is_loopback(url.host_ipv4_address());
    case urls::host_type::ipv6:
        return is_loopback_host(std::string_view(url.encoded_host()));
    case urls::host_type::name:
        return text::equals_ignoring_ascii_case(url.encoded_host(), "localhost");
    case urls::host_type::none:
    case urls::host_type::ipvfuture:
        return false;
    }
    return false;
}

bool is_loopback_host(std::string_view host)
{
    if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    // The IPv6 loopback only in its short form: the web view rewrites
    // every other spelling to it, so that is the one both sides can agree on.
    if (host.find(':') != std::string_view::npos)
        return host == "::1";
    if (auto address = urls::parse_ipv4_address(host))
        return is_loopback(*address);
    return text::equals_ignoring_ascii_case(host, "localhost");
}

}
