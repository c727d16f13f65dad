/*
 * Trims the white space around the revision text linked in by the build and gives "unknown" when
 * nothing is left.
 */
#include "core/app_info.hpp"

namespace mirevan {

// Written at build time (tools/build_commit.cmake); empty outside a git
// checkout.
extern char const build_commit_text[];

std::string commit_or_unknown(std::string_view raw)
{
    auto const blank = " \t\r\n\v\f";
    auto first = raw.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return "unknown";
    // At least one non-blank character exists here, so this search always finds one.
    auto last = raw.find_last_not_of(blank);
    return std::string(raw.substr(first, last - first + 1));
}

std::string build_commit() { return commit_or_unknown(build_commit_text); }

}
