/*
 * Keeps a list of resolved folders and answers whether a requested file lies below one of them.
 * Folders and requests both pass through realpath first, so the comparison is between canonical
 * absolute paths. The mutex guards only the list; the file system is queried before it is taken.
 */
#include "core/asset_scope.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace mirevan {

namespace {

Result<std::filesystem::path> real_path(std::filesystem::path const& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return make_error("path not found: " + path.string());
    return std::filesystem::path(buffer);
}

bool is_inside(std::filesystem::path const& file, std::filesystem::path const& directory)
{
    auto const& dir = directory.native();
    auto const& candidate = file.native();
    // A shared prefix is not enough: with the folder /a/pets, /a/pets2/x.png matches the prefix
    // but has '2' where '/' must follow. The size check keeps that index in range.
    if (candidate.size() <= dir.size() || candidate.compare(0, dir.size(), dir) != 0)
        return false;
    return dir.back() == '/' || candidate[dir.size()] == '/';
}

}

Result<void> AssetScope::allow_directory(std::filesystem::path const& directory)
{
    MIREVAN_TRY_ASSIGN(auto resolved, real_path(directory));
    std::error_code ec;
    if (!std::filesystem::is_directory(resolved, ec))
        return make_error("not a directory: " + directory.string());
    std::lock_guard lock(m_mutex);
    if (std::find(m_directories.begin(), m_directories.end(), resolved) == m_directories.end())
        m_directories.push_back(std::move(resolved));
    return {};
}

Result<std::filesystem::path> AssetScope::resolve(std::filesystem::path const& requested) const
{
    if (!requested.is_absolute())
        return make_error("asset path is not absolute");
    MIREVAN_TRY_ASSIGN(auto resolved, real_path(requested));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(resolved, ec))
        return make_error("asset is not a regular file");
    std::lock_guard lock(m_mutex);
    for (auto const& directory : m_directories) {
        if (is_inside(resolved, directory))
            return resolved;
    }
    return make_error("asset path is outside the allowed scope");
}

}
