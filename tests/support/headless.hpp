#pragma once

// Runs the real program's headless command runner:
//   mirevan --invoke NAME 'JSON'
// with XDG_DATA_HOME pointed at a test folder.

#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace mirevan::test {

struct HeadlessRun {
    int exit_code { -1 };
    std::string out;
    std::string err;

    // The JSON printed on standard output (success only).
    Json result() const;
    // The `event NAME JSON` lines of standard error, as (name, payload).
    std::vector<std::pair<std::string, Json>> events() const;
};

HeadlessRun run_headless(std::filesystem::path const& xdg_data_home, std::string const& command, std::string const& args_json = "{}");

}
