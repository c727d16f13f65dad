#pragma once

#include "core/result.hpp"

#include <cstdio>
#include <filesystem>

namespace mirevan::shell {
class Application;
enum class WindowEventKind;
class WebWindow;
}

namespace mirevan {

// The one-time setup step, run on the main thread once the event loop is
// ready and the pet window exists.
Result<void> setup_application(shell::Application& app);

// Removes what interrupted work left in the data folder (and the tray's
// runtime folder): temporary files whose writer is gone, abandoned upload
// folders and image copies. What a running process (a headless command
// beside the pet) is writing stays.
void remove_leftovers(std::filesystem::path const& data_dir);

// The command-line help: how to run the program, --invoke and the data
// folder.
void print_usage(std::FILE* stream);

// Runs one command without opening any window:
//   mirevan --invoke NAME 'JSON'
// prints the JSON result on standard output and returns 0, or prints the
// error text on standard error and returns 1 (arguments that are not a JSON
// object: "invalid JSON arguments: ..."; a window command whose work
// failed: its failure). Each emitted event is printed on standard error as
// one short line, `event NAME PAYLOAD`, a long payload summarised.
int run_headless_invoke(int argc, char** argv);

}
