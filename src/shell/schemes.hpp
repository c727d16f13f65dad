#pragma once

#include <webkit2/webkit2.h>

namespace mirevan {
class AssetScope;
}

namespace mirevan::shell {

// app://localhost/<page path>: the pages compiled into the binary.
// asset://localhost/<percent-encoded absolute path>: local files inside the
// asset scope (avatars, screenshots), checked after realpath.
void register_schemes(WebKitWebContext* context, AssetScope& scope);

inline constexpr char const* app_origin = "app://localhost";

// The MIME type of a file name by its extension.
char const* mime_type_for(char const* path);

}
