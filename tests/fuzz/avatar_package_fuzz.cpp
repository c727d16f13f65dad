// Feeds arbitrary bytes to the avatar package reader (archive, manifest,
// spritesheet lookup and size limits), to the manifest parser and to the
// archive path normaliser.

#include "avatars/package.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

using namespace mirevan::avatars;

namespace {

void check_normalized_path(std::string_view input)
{
    auto path = normalize_zip_path(input);
    if (!path)
        return;
    bool escapes = path->empty() || path->front() == '/' || path->find('\\') != std::string::npos || *path == ".."
        || path->starts_with("../") || path->ends_with("/..") || path->find("/../") != std::string::npos || path->find("//") != std::string::npos;
    // Normalising twice changes nothing, except that a result made only of
    // white space ("  /" gives "  ", and U+0085 counts as white space) is
    // refused the second time.
    bool blank = mirevan::text::trim(*path).empty();
    if (escapes || (!blank && normalize_zip_path(*path) != path)) {
        std::fprintf(stderr, "bad normalised path for [%.*s]: [%s]\n", int(input.size()), input.data(), path->c_str());
        std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> bytes(data, size);
    std::string_view text(reinterpret_cast<char const*>(data), size);

    // A small limit keeps each run fast while still reaching the limit checks.
    auto package = check_avatar_package(bytes, 1 << 20);
    if (package.ok() && package->spritesheet.size() > (1u << 20))
        std::abort();

    (void)parse_pet_manifest(text);
    check_normalized_path(text);
    return 0;
}
