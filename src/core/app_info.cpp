#include "core/app_info.hpp"

#ifndef MIREVAN_BUILD_COMMIT
#    define MIREVAN_BUILD_COMMIT ""
#endif

namespace mirevan {

std::string commit_or_unknown(std::string_view raw)
{
    auto const blank = " \t\r\n\v\f";
    auto first = raw.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return "unknown";
    auto last = raw.find_last_not_of(blank);
    return std::string(raw.substr(first, last - first + 1));
}

std::string build_commit() { return commit_or_unknown(MIREVAN_BUILD_COMMIT); }

}
