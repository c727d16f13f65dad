/*
 * Connects the configuration to the command table: one command reads the record and the others
 * change a setting. A changing command wraps its edit in a lambda and passes it through
 * change_config to update_config, which loads, edits, writes, announces and answers the whole
 * record. set_language alone has a further step, relabelling the tray once the change is stored.
 */
#include "config/commands.hpp"

#include "config/config_file.hpp"
#include "config/setters.hpp"
#include "config/tray_hook.hpp"

namespace mirevan::config {

namespace {

using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;

// The edit runs before update_config returns, so the lambdas may capture the call by reference. It
// returns nothing and the record is written without another normalize_config, so bringing a value
// into range is up to the edit itself.
CommandResult change_config(AppHandle& app, std::function<void(AppConfig&)> const& change) { return update_config(app, change); }

CommandResult get_config(CommandCall& call)
{
    // A file that does not parse ends the command with its error here; a repair that could not be
    // written back does not.
    MIREVAN_TRY_ASSIGN(auto config, load_and_repair_config(call.app));
    return config_to_json(config);
}

CommandResult set_language(CommandCall& call)
{
    auto result = change_config(call.app, [&](AppConfig& config) { apply_language(config, call.args.text(0)); });
    // Leaves before the tray is touched, so its labels do not move to a language that was not
    // saved.
    if (!result)
        return result;
    // The relabeler is optional: with none registered the command still succeeds.
    if (auto const& tray = call.app.services().get<config::TrayRelabeler>()) {
        try {
            // Takes the language from the record just written, not from the raw argument, so the
            // tray follows what was stored.
            tray->relabel((*result)["preferences"]["language"].get<std::string>());
        } catch (...) {
            // A relabel failure never fails the command.
        }
    }
    return result;
}

}

// The list in an entry fixes the argument positions that its handler reads by index, so the two
// must change together.
void register_config_commands(ipc::CommandTable& table)
{
    table.add({ "get_config", CommandMode::Sync, {}, get_config });
    table.add({ "set_language", CommandMode::Sync, { { "language", ArgType::Text } }, set_language });
    table.add({ "set_appearance", CommandMode::Sync, { { "appearance", ArgType::Text } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_appearance(config, call.args.text(0)); });
               } });
    table.add({ "set_liveliness", CommandMode::Sync, { { "liveliness", ArgType::Number } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_liveliness(config, call.args.number(0)); });
               } });
    table.add({ "set_avatar_size", CommandMode::Sync, { { "size", ArgType::Number } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_avatar_size(config, call.args.number(0)); });
               } });
    // Index 0 is the scale and index 1 the text size. Swapping the list alone would pass a text
    // size of 12 as the scale.
    table.add({ "set_bubble_style", CommandMode::Sync, { { "bubbleScale", ArgType::Number }, { "bubbleTextSize", ArgType::Number } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_bubble_style(config, call.args.number(0), call.args.number(1)); });
               } });
    table.add({ "set_avatar_base_facing", CommandMode::Sync, { { "baseFacing", ArgType::Text } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_avatar_base_facing(config, call.args.text(0)); });
               } });
    table.add({ "set_teleport_animation", CommandMode::Sync, { { "teleportMs", ArgType::Number } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_teleport_animation(config, call.args.number(0)); });
               } });
    table.add({ "set_normal_animation_speed", CommandMode::Sync, { { "normalSpeed", ArgType::Number } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_normal_animation_speed(config, call.args.number(0)); });
               } });
    table.add({ "set_play_collectible_skin", CommandMode::Sync, { { "collectibleSkin", ArgType::Text } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { apply_play_collectible_skin(config, call.args.text(0)); });
               } });
    // Assigned directly, as a boolean has no range or spelling to normalise; the screen capture
    // command does the same.
    table.add({ "set_onboarding_help_done", CommandMode::Sync, { { "helpDone", ArgType::Boolean } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { config.onboarding.help_done = call.args.boolean(0); });
               } });
    table.add({ "set_screen_capture_allowed", CommandMode::Sync, { { "allowScreenCapture", ArgType::Boolean } }, [](CommandCall& call) {
                   return change_config(call.app, [&](AppConfig& config) { config.privacy.allow_screen_capture = call.args.boolean(0); });
               } });
}

}
