#pragma once

#include <string>
#include <string_view>

namespace mirevan {

inline constexpr std::string_view product_name = "Mirevan";
inline constexpr std::string_view product_version = "0.3.1";
inline constexpr std::string_view product_description = "Mirevan desktop pet MVP";
inline constexpr std::string_view package_name = "mirevan";
// Names the application's folder under the user's data directory.
inline constexpr std::string_view bundle_identifier = "app.mirevan.pet";

// The source revision fixed at build time, or "unknown" when the build
// carried none (empty or blank).
std::string build_commit();
std::string commit_or_unknown(std::string_view raw);

}
