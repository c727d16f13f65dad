#pragma once

// Small text routines of the AI chat: optional trimmed settings, random
// UUIDs and tokens. base64 is in core/base64.hpp, the UTF-8 helpers in
// core/text.hpp.

#include "core/base64.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

// Absent for an absent or blank value, else the trimmed copy.
std::optional<std::string> optional_trimmed(std::optional<std::string> const& value);

// A random version-4 UUID in its lower-case hyphenated form.
std::string random_uuid_v4();

// A fresh secret of 32 random bytes in base64url (43 characters), for a
// runtime's access token; fails when the system has no random bytes.
Result<std::string> random_access_token();

}
