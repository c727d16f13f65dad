#pragma once

// File helpers shared by every subsystem that stores something.

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace mirevan {

enum class FileMode {
    // Readable by everyone, as the umask allows (0644).
    Shared,
    // Readable and writable by the owner only (0600), for tokens and keys.
    Private,
};

// Writes the whole file atomically: a temporary file in the same folder is
// written, flushed to disk and renamed over the target, so a crash or a full
// disk never leaves a truncated file. The folder must exist.
Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view contents, FileMode mode = FileMode::Shared);

// Reads a whole file. A missing file is an error whose text names the path.
Result<std::string> read_file(std::filesystem::path const& path);

// Creates the folder and its parents when missing.
Result<void> ensure_directory(std::filesystem::path const& path);

// Creates the folder with mode 0700 when missing and tightens an existing one.
Result<void> ensure_private_directory(std::filesystem::path const& path);

}
