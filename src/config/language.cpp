/*
 * Picks the interface language from environment variables through a lookup the caller can replace,
 * with the process environment as the default.
 */
#include "config/language.hpp"

#include "core/text.hpp"

#include <cstdlib>

namespace mirevan::config {

std::optional<std::string> process_environment(std::string const& name)
{
    char const* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string detect_system_language(EnvironmentLookup const& environment)
{
    static constexpr char const* names[] = { "LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG", "UILANGUAGE", "USERLANGUAGE" };
    for (char const* name : names) {
        auto value = environment(name);
        // A value that is not UTF-8 counts as unset.
        if (!value || !text::is_valid_utf8(*value))
            continue;
        // Only the prefix counts: "zh_TW.UTF-8" also gives "zh-CN", while "C" gives "en-US".
        return text::to_lower(*value).starts_with("zh") ? "zh-CN" : "en-US";
    }
    return "en-US";
}

}
