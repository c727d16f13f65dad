#pragma once

// The interface language the system asks for, read from the environment
// when the configuration names none.

#include <functional>
#include <optional>
#include <string>

namespace mirevan::config {

// Reads one environment variable as raw bytes; nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string const& name)>;

// The process environment.
std::optional<std::string> process_environment(std::string const& name);

// The interface language from the environment: LC_ALL, LC_MESSAGES,
// LANGUAGE, LANG, UILANGUAGE, USERLANGUAGE in this order; the first one set
// to valid UTF-8 decides, even when empty. A value starting with "zh" in any
// letter case gives "zh-CN", anything else "en-US"; none set gives "en-US".
std::string detect_system_language(EnvironmentLookup const& environment = process_environment);

}
