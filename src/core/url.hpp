#pragma once

// Web addresses, read the one way RFC 3986 reads them (Boost.URL), and the
// one rule for whether an address names this computer.

#include "core/result.hpp"

#include <boost/url/url_view.hpp>

#include <string_view>

namespace mirevan {

// An absolute address (with a scheme), or what is wrong with it. The view
// points into `text`, which must outlive it.
Result<boost::urls::url_view> parse_absolute_url(std::string_view text);

// Whether the host names this computer: "localhost" (in any case), an IPv4
// address in 127.0.0.0/8 written as four plain decimal numbers, or [::1].
// Any other spelling is not this computer, even one that some readers take
// for a loopback address (127.000.000.001, which others read as octal or as
// a name; 127.1; [0:0:0:0:0:0:0:1]): plain connections and tokens stay
// refused for it. The pages apply the same rule (the shared case table in
// tests/fixtures/shared/loopback_hosts.json).
bool is_loopback_host(boost::urls::url_view const& url);

// The same for a host alone, as an address writes it ("127.0.0.1",
// "[::1]") or bare ("::1").
bool is_loopback_host(std::string_view host);

}
