#include "support/fixtures.hpp"

namespace mirevan::test {

// The build names the folder in this file only (not in every test source),
// so that the other test sources compile to the same objects in every
// checkout and keep hitting the shared compiler cache.
std::filesystem::path fixtures_dir() { return MIREVAN_TEST_FIXTURES_DIR; }

}
