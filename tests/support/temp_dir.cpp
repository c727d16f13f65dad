/*
 * Creates a uniquely named folder under the system's temporary directory and deletes it with its
 * contents on destruction.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace mirevan::test {

TempDir::TempDir()
{
    auto pattern = (std::filesystem::temp_directory_path() / "mirevan-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Read-only folders made by a test must become writable to be removed.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(m_path, ec)) {
        if (entry.is_directory(ec))
            ::chmod(entry.path().c_str(), 0700);
    }
    ::chmod(m_path.c_str(), 0700);
    std::filesystem::remove_all(m_path, ec);
}

}
