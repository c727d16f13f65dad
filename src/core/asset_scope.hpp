#pragma once

// The folders whose files pages may load through the asset:// scheme. A
// request is resolved with realpath (symbolic links and ".." removed) before
// it is compared, so a link inside an allowed folder cannot reach outside it.

#include "core/result.hpp"

#include <filesystem>
#include <mutex>
#include <vector>

namespace mirevan {

class AssetScope {
public:
    // Allows every file below this folder. The folder must exist.
    Result<void> allow_directory(std::filesystem::path const& directory);

    // The resolved path of a regular file inside an allowed folder, or an
    // error when the file is missing or outside every allowed folder.
    Result<std::filesystem::path> resolve(std::filesystem::path const& requested) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_directories;
};

}
