/*
 * Writes, keeps, moves, reads and locks files. New contents go to a temporary file beside the
 * target, which then gets its final name by rename, which replaces, or by link, which does not; a
 * flushed write syncs the file before that step and the folder after it, so the name does not
 * appear with half the contents. The process id in a temporary name lets remove_interrupted_writes
 * tell leftovers from writes in progress. Most operations return their failure as a text, while
 * clean-up skips what it cannot remove.
 */
#include "core/files.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mirevan {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

std::string temporary_prefix(std::string_view file_name) { return "." + std::string(file_name) + ".tmp-"; }

// ".config.yaml.tmp-<pid>-<random>": the writer's process id lets a later
// start tell an abandoned temporary file from one being written.
std::string temporary_name(std::filesystem::path const& path)
{
    // One generator for each thread, so that no lock is needed; should two names still collide,
    // O_EXCL in write_temporary makes the open fail.
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%016llx", static_cast<long>(::getpid()), static_cast<unsigned long long>(generator()));
    return temporary_prefix(path.filename().string()) + suffix;
}

bool process_is_running(std::string_view pid_text)
{
    long pid = 0;
    auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // The whole text must be a positive number that fits a pid_t. For kill, zero and negative
    // values name process groups, and a larger one would change in the cast.
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0 || pid > INT_MAX)
        return false;
    if (pid == ::getpid())
        return true;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it
    // does, but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool write_all(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the bytes; the next turn goes on after them.
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}

std::string path_text(std::filesystem::path const& path) { return text::replace_invalid_utf8(path.native()); }

// Finds the file that a replacement must act on. A link is followed to its regular file, so that
// the later rename replaces that file and leaves the link standing; a missing path is returned as
// it is, to be created.
Result<std::filesystem::path> write_target(std::filesystem::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return path;
        return make_error(errno_text(errno));
    }
    if (S_ISREG(info.st_mode))
        return path;
    if (!S_ISLNK(info.st_mode))
        return make_error("refusing to replace " + path_text(path) + ": it is not a regular file");
    // With a null buffer realpath allocates the result, which is freed once it is copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        if (errno == ENOENT)
            return make_error("refusing to replace " + path_text(path) + ": it is a symbolic link to a missing file");
        return make_error(errno_text(errno));
    }
    std::filesystem::path target(resolved);
    std::free(resolved);
    // The first lstat described the link, so the kind of its target is asked for separately.
    if (::stat(target.c_str(), &info) != 0)
        return make_error(errno_text(errno));
    if (!S_ISREG(info.st_mode))
        return make_error("refusing to replace " + path_text(path) + ": it links to something that is not a regular file");
    return target;
}

namespace {

// Writes the contents to a new temporary file beside `path`, flushed to
// disk when asked; the caller moves it into place.
Result<std::filesystem::path> write_temporary(std::filesystem::path const& path, std::string_view contents, FileMode mode,
    Durability durability = Durability::Flushed)
{
    // The temporary file must share the target's folder, because neither rename nor link works
    // across file systems.
    auto folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    auto temporary = folder / temporary_name(path);
    mode_t permissions = mode == FileMode::Private ? 0600 : 0644;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0)
        return make_error("failed to write " + path_text(path) + ": " + errno_text(errno));
    // The process's umask can take bits away from the mode given to open; fchmod sets exactly
    // 0600.
    if (mode == FileMode::Private)
        ::fchmod(fd, 0600);
    // The fsync runs only after a complete write, so errno below belongs to the step that failed
    // first.
    bool written = write_all(fd, contents) && (durability == Durability::Cached || ::fsync(fd) == 0);
    int write_error = errno;
    // A failed close counts as a failed write too, but does not hide an earlier error.
    if (::close(fd) != 0 && written) {
        written = false;
        write_error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return make_error("failed to write " + path_text(path) + ": " + errno_text(write_error));
    }
    return temporary;
}

// Makes a rename or link in the folder durable.
void sync_folder(std::filesystem::path folder)
{
    if (folder.empty())
        folder = ".";
    // The new name is already in place by now, so a folder that cannot be opened or synced is not
    // reported as a failed write.
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}

// Follows a link at the path and writes its target, whereas replace_file_atomically puts the new
// file in place of the link itself.
Result<void> write_file_atomically(std::filesystem::path const& requested, std::string_view contents, FileMode mode)
{
    MIREVAN_TRY_ASSIGN(auto path, write_target(requested));
    return replace_file_atomically(path, contents, mode);
}

Result<void> replace_file_atomically(std::filesystem::path const& path, std::string_view contents, FileMode mode)
{
    // The temporary file is created anew (O_EXCL follows no link), and a
    // rename replaces the entry at the path itself, never a link's target.
    MIREVAN_TRY_ASSIGN(auto temporary, write_temporary(path, contents, mode));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        int rename_error = errno;
        ::unlink(temporary.c_str());
        return make_error("failed to write " + path_text(path) + ": " + errno_text(rename_error));
    }
    sync_folder(path.parent_path());
    return {};
}

// Tries "name", "name.1", "name.2" and so on. Calling it again with the same contents gives the
// copy already kept instead of adding another.
Result<std::filesystem::path> keep_copy(std::filesystem::path const& folder, std::string_view name, std::string_view contents, FileMode mode)
{
    constexpr int most_copies = 1000;
    auto candidate_of = [&](int number) {
        auto file = std::string(name);
        if (number > 0)
            file += "." + std::to_string(number);
        return folder / file;
    };
    // A copy of these very contents is kept already (an earlier attempt).
    for (int number = 0; number < most_copies; ++number) {
        auto existing = read_file(candidate_of(number));
        // Copies fill the numbers in order, so the first name that cannot be read ends the search.
        // If a file does exist there, it is still not overwritten, because write_new_file only
        // takes free names.
        if (!existing)
            break;
        if (*existing == contents)
            return candidate_of(number);
    }
    // write_new_file joins the folder itself, so it is given the bare file name.
    return write_new_file(folder, [&](int number) { return candidate_of(number).filename().string(); }, contents, mode, most_copies);
}

namespace {

// Gives the file `source` a second name in the folder: the first of
// name_of(0), name_of(1), ... that is free. link() never replaces an
// existing file (nor follows a link under that name): a taken name moves on
// to the next number.
Result<std::filesystem::path> link_under_free_name(std::filesystem::path const& source, std::filesystem::path const& folder,
    std::function<std::string(int number)> const& name_of, int most_names, Durability durability = Durability::Flushed)
{
    for (int number = 0; number < most_names; ++number) {
        auto candidate = folder / name_of(number);
        // link tests and claims the name in one step; a separate check for existence would let
        // another process take the name in between.
        if (::link(source.c_str(), candidate.c_str()) == 0) {
            if (durability == Durability::Flushed)
                sync_folder(folder);
            return candidate;
        }
        // Only a taken name is worth another number; a full disk or a missing permission would
        // fail for the next one as well.
        if (errno != EEXIST)
            return make_error("failed to write " + path_text(candidate) + ": " + errno_text(errno));
    }
    return make_error("failed to write " + path_text(folder / name_of(0)) + ": " + std::to_string(most_names) + " files of that name are kept already");
}

}

// The contents are written once, then the finished file is linked under the first free name. The
// unlink afterwards removes just the temporary name: after a successful link the file lives on
// under the new one, after a failed link it is gone.
Result<std::filesystem::path> write_new_file(std::filesystem::path const& folder, std::function<std::string(int number)> const& name_of,
    std::string_view contents, FileMode mode, int most_names, Durability durability)
{
    MIREVAN_TRY_ASSIGN(auto temporary, write_temporary(folder / name_of(0), contents, mode, durability));
    auto written = link_under_free_name(temporary, folder, name_of, most_names, durability);
    ::unlink(temporary.c_str());
    return written;
}

// Links the file under its new name before removing the old one, so the contents have a name at
// every moment. A plain rename would replace a file already kept under that name.
Result<std::filesystem::path> move_aside(std::filesystem::path const& path, std::string_view name)
{
    auto folder = path.parent_path();
    auto name_of = [&](int number) { return number == 0 ? std::string(name) : std::string(name) + "." + std::to_string(number); };
    MIREVAN_TRY_ASSIGN(auto kept, link_under_free_name(path, folder, name_of, 1000));
    // When this fails, the file stays reachable under both names.
    if (::unlink(path.c_str()) != 0)
        return make_error("failed to move " + path_text(path) + " aside: " + errno_text(errno));
    sync_folder(folder);
    return kept;
}

namespace {

// Lower case only, as the %llx in temporary_name prints it.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The writer's process id in a name that temporary_name gave, none when the
// name is not of that form.
std::optional<std::string_view> temporary_writer(std::string_view name)
{
    constexpr std::size_t random_digits = 16;
    constexpr std::string_view marker = ".tmp-";
    // The 3 stands for the least that surrounds the marker and the random part: one character of
    // file name, one digit of process id and the dash. The shortest match is thus 1 + 5 + 3 + 16 =
    // 25 characters.
    if (!name.starts_with('.') || name.size() < 1 + marker.size() + 3 + random_digits)
        return std::nullopt;
    auto random = name.substr(name.size() - random_digits);
    if (!std::all_of(random.begin(), random.end(), is_hex_digit) || name[name.size() - random_digits - 1] != '-')
        return std::nullopt;
    auto rest = name.substr(0, name.size() - random_digits - 1);
    // The last marker counts, because the file name may contain one itself: ".a.tmp-b.tmp-412-"
    // followed by 16 hex digits gives "412".
    auto marker_at = rest.rfind(marker);
    if (marker_at == std::string_view::npos || marker_at == 0)
        return std::nullopt;
    auto pid = rest.substr(marker_at + marker.size());
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return pid;
}

// The latest change of the entry and, for a folder, of everything in it
// (links are not followed), in seconds since 1970.
std::time_t last_change(std::filesystem::path const& path)
{
    struct stat info {};
    // An entry that cannot be examined counts as changed just now, so untouched_for keeps it.
    if (::lstat(path.c_str(), &info) != 0)
        return std::time(nullptr);
    auto latest = info.st_mtime;
    if (!S_ISDIR(info.st_mode))
        return latest;
    // A folder's own time moves when entries are added or removed, not when a file inside is
    // rewritten, so the contents are looked at too.
    std::error_code ec;
    std::filesystem::recursive_directory_iterator entries(path, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && entries != std::filesystem::recursive_directory_iterator(); entries.increment(ec)) {
        if (::lstat(entries->path().c_str(), &info) == 0)
            latest = std::max(latest, info.st_mtime);
    }
    return latest;
}

bool untouched_for(std::filesystem::path const& path, std::chrono::seconds period)
{
    // Strictly longer than the period; a change time in the future gives a negative age and counts
    // as recent.
    return std::time(nullptr) - last_change(path) > static_cast<std::time_t>(period.count());
}

}

void remove_interrupted_writes(std::filesystem::path const& folder, std::initializer_list<std::string_view> legacy_file_names, std::chrono::seconds untouched)
{
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec)
        return;
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        std::error_code kind_ec;
        // is_regular_file looks through a link, so links are excluded separately.
        if (!entry.is_regular_file(kind_ec) || entry.is_symlink(kind_ec))
            continue;
        // The view points into `name`, which lives until the end of this turn.
        std::optional<std::string_view> writer = temporary_writer(name);
        bool ours = writer.has_value();
        for (auto file_name : legacy_file_names) {
            auto prefix = temporary_prefix(file_name);
            if (ours || !name.starts_with(prefix))
                continue;
            // "<pid>-<random>"; a name without the writer's id comes from
            // an older version and is always abandoned.
            ours = true;
            // For the legacy name "config.yaml", ".config.yaml.tmp-412-9f" leaves "412-9f" and the
            // writer "412". Text before the dash that is no process id fails in
            // process_is_running, and the file is removed.
            auto rest = std::string_view(name).substr(prefix.size());
            if (auto dash = rest.find('-'); dash != std::string_view::npos)
                writer = std::string_view(name).substr(prefix.size(), dash);
        }
        if (!ours)
            continue;
        // A running writer's file stays, unless nothing touched it for so
        // long that its id must name another process by now; this
        // process's own writes always stay.
        if (writer && process_is_running(*writer)) {
            bool const own = *writer == std::to_string(static_cast<long>(::getpid()));
            if (own || !untouched_for(entry.path(), untouched))
                continue;
        }
        std::error_code remove_ec;
        std::filesystem::remove(entry.path(), remove_ec);
    }
}

void remove_untouched_entries(std::filesystem::path const& folder, std::function<bool(std::string_view name)> const& matches, std::chrono::seconds untouched)
{
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec)
        return;
    // Collected first and removed after the walk, so that the iterator does not run over a folder
    // this function is changing.
    std::vector<std::filesystem::path> abandoned;
    for (auto const& entry : entries) {
        if (matches(entry.path().filename().string()) && untouched_for(entry.path(), untouched))
            abandoned.push_back(entry.path());
    }
    for (auto const& path : abandoned) {
        // remove_all removes a link itself, never what it points to.
        std::error_code remove_ec;
        std::filesystem::remove_all(path, remove_ec);
    }
}

// Removes a socket file so that its path can be bound again; a missing one is success. Only the
// kind of the entry is checked, not whether a process still listens on it, which the caller has to
// know.
Result<void> remove_stale_socket(std::filesystem::path const& path)
{
    struct stat info {};
    // lstat judges the entry itself, so a link to a socket is refused like any other file.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Result<void>() : make_error(path_text(path) + ": " + errno_text(errno));
    if (!S_ISSOCK(info.st_mode))
        return make_error(path_text(path) + " exists and is not a socket; it was left as it is");
    // ENOENT means that someone else removed it since the check, which is the wanted result.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return make_error("failed to remove the old socket " + path_text(path) + ": " + errno_text(errno));
    return {};
}

Result<std::string> read_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    // Non-blocking, so that opening a FIFO never waits for a writer; the
    // kind of file is checked before anything is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Opening a folder for reading succeeds, so its error is supplied here. If fstat itself
        // failed, info is still zero and errno holds the reason; a zero st_mode is also what tells
        // that case from a FIFO or device below.
        int kind_error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        bool const other_kind = info.st_mode != 0 && !S_ISDIR(info.st_mode);
        ::close(fd);
        if (other_kind)
            return make_error("not a regular file");
        return make_error(errno_text(kind_error));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string contents;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int read_error = errno;
            ::close(fd);
            return make_error(errno_text(read_error));
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
        // Counted while reading, so a file that grows meanwhile is stopped as well. Exactly
        // max_bytes passes, and at most one buffer more is ever held.
        if (contents.size() > max_bytes) {
            ::close(fd);
            return make_error("the file is larger than " + std::to_string(max_bytes) + " bytes");
        }
    }
    ::close(fd);
    return contents;
}

Result<std::string> read_text_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    MIREVAN_TRY_ASSIGN(auto contents, read_file(path, max_bytes));
    if (!text::is_valid_utf8(contents))
        return make_error("stream did not contain valid UTF-8");
    return contents;
}

Result<void> ensure_directory(std::filesystem::path const& path)
{
    std::error_code ec;
    // A folder that exists already is no error here.
    std::filesystem::create_directories(path, ec);
    if (ec)
        return make_error("failed to create " + path_text(path) + ": " + ec.message());
    return {};
}

Result<void> ensure_private_directory(std::filesystem::path const& path)
{
    MIREVAN_TRY(ensure_directory(path));
    // Only a change is written, so a folder already private on a read-only
    // file system passes.
    struct stat info {};
    // If stat fails, chmod below is tried and reports the reason.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 0777) == 0700)
        return {};
    if (::chmod(path.c_str(), 0700) != 0)
        return make_error("failed to protect " + path_text(path) + ": " + errno_text(errno));
    return {};
}

Result<void> ensure_private_file(std::filesystem::path const& path)
{
    struct stat info {};
    // A file not yet created needs no protection.
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Result<void>() : make_error("failed to protect " + path_text(path) + ": " + errno_text(errno));
    // 0077 covers the rights of the group and of others; with none of them set there is nothing to
    // change.
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0077) == 0)
        return {};
    // Keeps the owner's rights and drops the rest: 0644 becomes 0600, 0755 becomes 0700.
    if (::chmod(path.c_str(), info.st_mode & 0700) != 0)
        return make_error("failed to protect " + path_text(path) + ": " + errno_text(errno));
    return {};
}

namespace {

// Opens the lock file (close-on-exec: a child process never holds the lock)
// and locks it; none when `wait` is No and another process holds it.
Result<std::optional<int>> lock_file(std::filesystem::path const& lock_path, bool wait)
{
    // The file is not deleted on release: a process waiting on the removed file and one creating
    // it anew would each hold a lock of their own.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return make_error("failed to open the lock file " + path_text(lock_path) + ": " + errno_text(errno));
    // flock ties the lock to this opening of the file, not to the process. A second acquire in the
    // same process waits too, so a thread holding the lock must not acquire it again.
    while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        int lock_error = errno;
        ::close(fd);
        if (lock_error == EWOULDBLOCK)
            return std::optional<int>();
        return make_error("failed to lock " + path_text(lock_path) + ": " + errno_text(lock_error));
    }
    return std::optional<int>(fd);
}

}

Result<FileLock> FileLock::acquire(std::filesystem::path const& lock_path)
{
    MIREVAN_TRY_ASSIGN(auto fd, lock_file(lock_path, true));
    // A waiting lock_file gives a descriptor or an error, never none, so the optional can be read
    // unchecked.
    return FileLock(*fd);
}

// Keeps two outcomes apart: an empty optional when the lock is held elsewhere, an error when the
// file cannot be opened or locked.
Result<std::optional<FileLock>> FileLock::try_acquire(std::filesystem::path const& lock_path)
{
    MIREVAN_TRY_ASSIGN(auto fd, lock_file(lock_path, false));
    if (!fd)
        return std::optional<FileLock>();
    return std::optional<FileLock>(FileLock(*fd));
}

// The source is left with -1, which its destructor skips, so each descriptor is closed by one
// owner.
FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    // Moving onto itself would otherwise close the descriptor and lose the lock.
    if (this != &other) {
        // A lock held so far is released before the other one is taken over.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock()
{
    // Closing the only descriptor releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

}
