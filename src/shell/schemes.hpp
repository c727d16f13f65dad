#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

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

// The bytes of a file of the embedded pages ("assets/x.webp"), or null.
GBytes* lookup_page_resource(std::string_view relative_path);

}
