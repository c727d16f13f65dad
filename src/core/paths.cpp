/*
 * Works out the application's folders by joining path names; it neither creates them nor checks
 * that they exist.
 */
#include "core/paths.hpp"

#include "core/app_info.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace mirevan {

Result<std::filesystem::path> application_data_dir()
{
    std::filesystem::path base;
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        char const* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            // When HOME is unset or relative, the user database entry of the real user id supplies
            // the directory, which must pass the same test for an absolute path.
            passwd const* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            return make_error("unable to find the home directory");
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / std::string(bundle_identifier);
}

std::filesystem::path ai_state_dir(std::filesystem::path const& data_dir) { return data_dir / "ai-chat"; }

std::filesystem::path screenshots_dir(std::filesystem::path const& state_dir) { return state_dir / "screenshots"; }

}
