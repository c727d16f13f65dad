#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace mirevan {

// $XDG_DATA_HOME/<bundle id>, or ~/.local/share/<bundle id> when
// XDG_DATA_HOME is unset or not absolute. The folder is not created here.
Result<std::filesystem::path> application_data_dir();

// The AI chat state folder: "ai-chat" in the application data directory.
std::filesystem::path ai_state_dir(std::filesystem::path const& data_dir);
// The window captures that a question may attach: "screenshots" in it.
std::filesystem::path screenshots_dir(std::filesystem::path const& state_dir);

}
