#pragma once

#include <filesystem>

namespace mirevan::test {

// The native tests' fixture folder (tests/fixtures) as an absolute path, so
// that the tests find their fixtures whatever folder they run from.
std::filesystem::path fixtures_dir();

}
