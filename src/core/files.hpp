#pragma once

// File helpers shared by every subsystem that stores something.

#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan {

enum class FileMode {
    // Readable by everyone, as the umask allows (0644).
    Shared,
    // Readable and writable by the owner only (0600), for tokens and keys.
    Private,
};

// A path as text for messages: invalid bytes are replaced, never echoed raw.
std::string path_text(std::filesystem::path const& path);

// Where a write to `path` goes: the path itself when nothing or a regular
// file is there, the final target when it is a symbolic link to a regular
// file. A dangling link, a FIFO, a folder or any other kind of file is
// refused with a text saying so, so that a write never replaces it.
Result<std::filesystem::path> write_target(std::filesystem::path const& path);

// Writes the whole file atomically: a temporary file in the same folder is
// written, flushed to disk and renamed over the target, so a crash or a full
// disk never leaves a truncated file. A symbolic link is followed (see
// write_target). The folder must exist.
Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view contents, FileMode mode = FileMode::Shared);

// Writes the whole file atomically like write_file_atomically, but never
// through a link: the new file takes the place of whatever entry is at the
// path (a link included), and a link's target is left as it was. For files
// that hold a secret, which must not land wherever a link points.
Result<void> replace_file_atomically(std::filesystem::path const& path, std::string_view contents, FileMode mode = FileMode::Private);

// Keeps a copy of the contents in the folder under `name`, or `name.1`,
// `name.2`, ... when that is taken: an existing file is never replaced.
// When one of them already holds these very contents, that one is the copy.
// Returns the path of the copy.
Result<std::filesystem::path> keep_copy(std::filesystem::path const& folder, std::string_view name, std::string_view contents, FileMode mode = FileMode::Shared);

enum class Durability {
    // On disk before the call returns (fsync of the file and its folder).
    Flushed,
    // Left to the system's cache: for files whose loss in a crash costs
    // nothing, where waiting for the disk would.
    Cached,
};

// Writes the contents as a new file in the folder, under the first of
// name_of(0), name_of(1), ... (at most `most_names` of them) that is free:
// an existing file is never replaced, and the file appears whole or not at
// all. Returns the path of the new file.
Result<std::filesystem::path> write_new_file(std::filesystem::path const& folder, std::function<std::string(int number)> const& name_of,
    std::string_view contents, FileMode mode = FileMode::Shared, int most_names = 1000, Durability durability = Durability::Flushed);

// Moves the file aside under `name` in its own folder, or `name.1`,
// `name.2`, ... when that is taken: an existing file is never replaced.
// Returns the path it now has.
Result<std::filesystem::path> move_aside(std::filesystem::path const& path, std::string_view name);

// How long a temporary file or folder whose writer cannot be told may stay
// untouched before it counts as abandoned: far longer than any write, upload
// or question takes.
inline constexpr std::chrono::seconds abandoned_after { 3600 };

// Removes the temporary files that interrupted writes left in the folder:
// every name the atomic writes give (".<file>.tmp-<pid>-<16 hex digits>")
// whose writer no longer runs, or that nobody touched for `untouched_for`
// (its process id may have been given to another process since), and the
// names older versions gave temporary files of the listed files. A
// temporary file that a running writer touched lately is left alone.
void remove_interrupted_writes(std::filesystem::path const& folder, std::initializer_list<std::string_view> legacy_file_names = {},
    std::chrono::seconds untouched_for = abandoned_after);

// Removes the entries of the folder (files, or folders with all they hold)
// whose name passes `matches` and in which nothing changed for
// `untouched_for`: the leftovers of work that a crash interrupted, which
// carry no writer's id. Symbolic links are removed as links, never followed.
void remove_untouched_entries(std::filesystem::path const& folder, std::function<bool(std::string_view name)> const& matches,
    std::chrono::seconds untouched_for);

// Removes the socket at the path, which a process that is gone left behind,
// so that a new one can be bound there. Nothing there is fine; any other
// kind of file is never removed and is an error.
Result<void> remove_stale_socket(std::filesystem::path const& path);

// Reads a whole regular file. Errors are the system's own text, without the
// path (a FIFO or device is refused without being opened for blocking reads).
// A file larger than max_bytes is refused; its reading stops as soon as it
// passes the limit.
Result<std::string> read_file(std::filesystem::path const& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Reads a whole regular file that must hold UTF-8 text; otherwise the error
// is "stream did not contain valid UTF-8".
Result<std::string> read_text_file(std::filesystem::path const& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Creates the folder and its parents when missing.
Result<void> ensure_directory(std::filesystem::path const& path);

// Creates the folder with mode 0700 when missing and tightens an existing one.
Result<void> ensure_private_directory(std::filesystem::path const& path);

// Tightens an existing file to 0600 when group or others may read or write
// it. A missing file is left alone.
Result<void> ensure_private_file(std::filesystem::path const& path);

// An exclusive advisory lock (flock) on a lock file, held until destroyed.
// It keeps other processes out of a read-change-write of a shared file.
class FileLock {
public:
    // Opens (creating it when missing) and locks the file; waits while
    // another process holds it.
    static Result<FileLock> acquire(std::filesystem::path const& lock_path);
    // Takes the lock only when no other process holds it; none when one does.
    static Result<std::optional<FileLock>> try_acquire(std::filesystem::path const& lock_path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd)
        : m_fd(fd)
    {
    }

    int m_fd { -1 };
};

}
