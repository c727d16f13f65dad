#pragma once

// Runs the real program's headless command runner:
//   mirevan --invoke NAME 'JSON'
// (or the program with other arguments) with XDG_DATA_HOME pointed at a
// test folder and no display.

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::test {

struct HeadlessRun {
    int exit_code { -1 };
    std::string out;
    std::string err;

    // The JSON printed on standard output (success only).
    Json result() const;
    // The `event NAME PAYLOAD` lines of standard error, as (name, payload
    // text: short JSON, or a summary of a long payload).
    std::vector<std::pair<std::string, std::string>> events() const;
};

HeadlessRun run_headless(std::filesystem::path const& xdg_data_home, std::string const& command, std::string const& args_json = "{}");

// Runs the program with these arguments (after the program name), its
// standard input read from the file when one is given.
HeadlessRun run_program(std::filesystem::path const& xdg_data_home, std::vector<std::string> arguments,
    std::optional<std::filesystem::path> const& stdin_file = std::nullopt);

}
