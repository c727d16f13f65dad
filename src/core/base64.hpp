#pragma once

// base64 and base64url, with strict decoders: a text has one encoding only.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace mirevan {

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::string_view bytes);

// Standard base64 whose padding must be canonical; white space and any
// other character are refused. The error text says why.
Result<std::string> base64_decode_strict(std::string_view text);

// base64url (A-Z a-z 0-9 - _) without padding.
std::string base64url_encode(std::string_view bytes);

// base64url without padding: "=", any character outside the alphabet, an
// impossible length and a last symbol with stray low bits are refused. The
// error text names the fault by offset, never by content.
Result<std::string> base64url_decode_strict(std::string_view text);

}
