// Feeds arbitrary text to the config.yaml reader. Whatever it accepts must
// survive the load rules and write back to a text that reads to the same
// record.

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace mirevan::config;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto read = parse_config_yaml(text, AppConfig {});
    if (!read.ok())
        return 0;
    auto config = std::move(read).value();
    migrate_config(config);
    normalize_config(config);
    (void)mirevan::dump_json(config_to_json(config));

    // The writer replaces ill-formed UTF-8, so only well-formed input can
    // come back unchanged.
    if (!mirevan::text::is_valid_utf8(text))
        return 0;
    auto written = config_to_yaml(config);
    auto again = parse_config_yaml(written, AppConfig {});
    if (!again.ok()) {
        std::fprintf(stderr, "written config does not read back: %s\n%s\n", again.error().c_str(), written.c_str());
        std::abort();
    }
    if (config_to_yaml(*again) != written) {
        std::fprintf(stderr, "written config reads back differently:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
