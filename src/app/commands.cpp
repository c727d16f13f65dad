#include "app/commands.hpp"

#include "ai_chat/commands.hpp"
#include "avatars/commands.hpp"
#include "config/commands.hpp"
#include "desktop/avatar_previews.hpp"
#include "desktop/commands.hpp"
#include "desktop/game_layer.hpp"
#include "desktop/hold_meter.hpp"
#include "desktop/pet_sprite.hpp"
#include "notifications/commands.hpp"
#include "screen_capture/commands.hpp"
#include "surface_windows/commands.hpp"

namespace mirevan {

ipc::CommandTable build_command_table()
{
    ipc::CommandTable table;
    register_shell_commands(table);
    desktop::register_desktop_commands(table);
    desktop::register_pet_sprite_commands(table);
    desktop::register_game_layer_commands(table);
    desktop::register_hold_meter_commands(table);
    desktop::register_avatar_preview_commands(table);
    config::register_config_commands(table);
    avatars::register_avatar_commands(table);
    ai_chat::register_ai_chat_commands(table);
    surface_windows::register_surface_commands(table);
    screen_context_capture::register_capture_commands(table);
    notifications::register_notifications_commands(table);
    return table;
}

}
