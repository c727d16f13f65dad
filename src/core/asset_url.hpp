#pragma once

// The two URL forms a page names a local image with: app://localhost/<path>
// (a file of the embedded pages) and asset://localhost/<percent-encoded
// absolute path> (a file inside the asset scope). The scheme handlers and
// the native sprite layer resolve them through these functions, so both
// apply the same checks.

#include "core/asset_scope.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace mirevan {

inline constexpr std::string_view app_url_prefix = "app://localhost/";
inline constexpr std::string_view asset_url_prefix = "asset://localhost/";

// Percent-decoding as GLib's unescaping does it: an escape that is not two
// hex digits, or one that gives a NUL byte, is an error.
Result<std::string> percent_decode(std::string_view text);

// The file an asset:// URL names, after realpath and the scope check; the
// query and fragment are ignored.
Result<std::filesystem::path> resolve_asset_url(std::string_view url, AssetScope const& scope);

// The path of an app:// URL inside the embedded pages ("assets/x.webp"):
// decoded, without query or fragment, refused when empty or when a segment
// is "." or "..".
Result<std::string> app_url_path(std::string_view url);

}
