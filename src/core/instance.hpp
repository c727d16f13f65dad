#pragma once

// One running pet per data folder. The first start holds an exclusive
// advisory lock (flock) on ".instance.lock" in the data folder for as long
// as it runs; the system releases it when the process ends, a crash
// included. A second start finds the lock taken and, instead of running a
// second pet that would write the same files, asks the first one through
// the socket ".instance.sock" beside the lock to bring its pet forward.
// The headless command runner takes no part in this: it runs one command
// beside the pet, and the files it shares with the pet have locks of their
// own.

#include "core/files.hpp"
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace mirevan {

inline constexpr std::string_view instance_lock_file_name = ".instance.lock";
inline constexpr std::string_view instance_socket_name = ".instance.sock";

// Takes the data folder's instance lock without waiting and writes this
// process's id into the lock file; it is held while the lock lives. None
// when another process holds it.
Result<std::optional<FileLock>> acquire_instance_lock(std::filesystem::path const& data_dir);

// The process id the holder of the instance lock wrote, when it can be read.
std::optional<long> instance_lock_holder(std::filesystem::path const& data_dir);

// Serves the requests of later starts on the data folder's socket (a stale
// socket there is replaced; any other file is not): each "show" request
// calls `show` (from the serving thread, which hands the work to the main
// thread) and is answered once it returned.
// The serving thread runs for the rest of the process.
Result<void> serve_instance_requests(std::filesystem::path const& data_dir, std::function<void()> show);

// Asks the running instance to show its pet, and waits for its answer. A
// socket that is not there yet (the instance is still starting) is tried
// again until `patience` has passed.
Result<void> ask_running_instance_to_show(std::filesystem::path const& data_dir, std::chrono::milliseconds patience);

}
