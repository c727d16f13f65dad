#include "core/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mirevan {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

std::string temporary_name(std::filesystem::path const& path)
{
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    return "." + path.filename().string() + ".tmp-" + suffix;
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
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}

Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view contents, FileMode mode)
{
    auto folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    auto temporary = folder / temporary_name(path);
    mode_t permissions = mode == FileMode::Private ? 0600 : 0644;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0)
        return make_error("failed to write " + path.string() + ": " + errno_text(errno));
    if (mode == FileMode::Private)
        ::fchmod(fd, 0600);
    bool written = write_all(fd, contents) && ::fsync(fd) == 0;
    int write_error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        write_error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return make_error("failed to write " + path.string() + ": " + errno_text(write_error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int rename_error = errno;
        ::unlink(temporary.c_str());
        return make_error("failed to write " + path.string() + ": " + errno_text(rename_error));
    }
    // Make the rename itself durable.
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

Result<std::string> read_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return make_error("failed to read " + path.string() + ": " + errno_text(errno));
    std::string contents;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int read_error = errno;
            ::close(fd);
            return make_error("failed to read " + path.string() + ": " + errno_text(read_error));
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return contents;
}

Result<void> ensure_directory(std::filesystem::path const& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return make_error("failed to create " + path.string() + ": " + ec.message());
    return {};
}

Result<void> ensure_private_directory(std::filesystem::path const& path)
{
    MIREVAN_TRY(ensure_directory(path));
    if (::chmod(path.c_str(), 0700) != 0)
        return make_error("failed to protect " + path.string() + ": " + errno_text(errno));
    return {};
}

}
