#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace mirevan {

// $XDG_DATA_HOME/<bundle id>, or ~/.local/share/<bundle id> when
// XDG_DATA_HOME is unset or not absolute. The folder is not created here.
Result<std::filesystem::path> application_data_dir();

}
