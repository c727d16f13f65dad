#pragma once

// A runtime's ws:// or wss:// address, read once (through core/url) for
// everything that needs a part of it: the connection, the port a launched
// runtime is told to open and the check whether a runtime answers there.

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

// The parts of a ws:// or wss:// address.
struct WsUrl {
    bool tls { false };
    std::string host;
    // The port written in the address, else the scheme's default.
    std::uint16_t port { 0 };
    // Whether the address writes its port.
    bool port_given { false };
    // Path and query, "/" at least.
    std::string target;
    // The Host header: the host (in brackets for IPv6) and a port that is
    // not the scheme's default.
    std::string host_header;
};

// Splits an address; the error text describes what is wrong with it.
Result<WsUrl> parse_ws_url(std::string_view url);

// The port written in a ws:// or wss:// address, if it is one and writes
// its port.
std::optional<std::uint16_t> ws_url_port(std::string_view url);

}
