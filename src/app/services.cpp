#include "app/services.hpp"

#include "ai_chat/cli.hpp"
#include "ai_chat/registry.hpp"
#include "config/tray_hook.hpp"
#include "desktop/desktop_backend.hpp"
#include "desktop/surface_hooks.hpp"
#include "desktop/tray_menu.hpp"
#include "screen_capture/capture.hpp"
#include "surface_windows/backend.hpp"
#include "surface_windows/manager.hpp"

namespace mirevan {

Services::Services()
    : ai_runtimes(ai_chat::new_shared_runtime_registry())
{
}

Services::~Services() = default;

}
