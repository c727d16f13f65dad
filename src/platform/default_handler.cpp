/*
 * Hands one URI to GIO and turns a failure into a Result, copying the message before the GError is
 * freed.
 */
#include "platform/default_handler.hpp"

#include <gio/gio.h>

namespace mirevan::platform {

Result<void> open_with_default_handler(std::string const& uri)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no handler";
        if (error)
            g_error_free(error);
        return make_error(message);
    }
    return {};
}

}
