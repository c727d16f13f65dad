/*
 * Finds the gateway's configuration file and takes a port and a token from it.
 * load_openclaw_gateway_settings asks openclaw_config_path for the path, reads that file with a
 * size limit and passes the text to read_openclaw_gateway_settings. A failure on the way gives
 * absent values instead of an error, so a caller can't tell a missing file from an empty one.
 */
#include "ai_chat/openclaw_config.hpp"

#include "ai_chat/config.hpp"
#include "core/files.hpp"
#include "core/json5.hpp"
#include "core/text.hpp"

#include <cmath>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

// The configuration file is small; a huge file is not it.
constexpr std::size_t config_file_limit = 4 * 1024 * 1024;

Json const* at_pointer(Json const& document, char const* pointer)
{
    auto json_pointer = Json::json_pointer(pointer);
    // at() throws for a path that doesn't resolve, so contains() has to come first.
    if (!document.contains(json_pointer))
        return nullptr;
    return &document.at(json_pointer);
}

std::optional<std::uint16_t> read_port(Json const* value)
{
    if (!value)
        return std::nullopt;
    double number = 0;
    if (value->is_number_unsigned())
        number = static_cast<double>(value->get<std::uint64_t>());
    else if (value->is_number_float())
        number = value->get<double>();
    else
        return std::nullopt;
    // "18789.0" is as good a port as "18789" in a hand-edited file.
    if (!std::isfinite(number) || number != std::floor(number) || number < 1 || number > 65535)
        return std::nullopt;
    // The range test must precede this cast: converting a double outside the target's range is
    // undefined. 70000, 18789.5 and a signed -1 have all been turned away by here.
    return static_cast<std::uint16_t>(number);
}

fs::path expand_home(std::string const& value)
{
    if (value == "~" || value.starts_with("~/")) {
        // Skipping the slash matters, because joining an absolute path would replace the home
        // folder: with HOME=/home/u, "~/x" joins "x" and gives /home/u/x. Without HOME the tilde
        // stays as written.
        if (auto home = environment_value("HOME"))
            return fs::path(*home) / value.substr(value.size() > 1 ? 2 : 1);
    }
    return fs::path(value);
}

}

OpenclawGatewaySettings read_openclaw_gateway_settings(std::string_view text)
{
    OpenclawGatewaySettings settings;
    auto document = read_json5(text);
    if (!document || !document->is_object())
        return settings;
    // Each value is judged alone, so a bad port doesn't cost the token.
    settings.port = read_port(at_pointer(*document, "/gateway/port"));
    if (auto const* token = at_pointer(*document, "/gateway/auth/token"); token && token->is_string()) {
        auto const& value = token->get_ref<std::string const&>();
        if (!text::is_blank(value))
            settings.token = value;
    }
    return settings;
}

std::optional<fs::path> openclaw_config_path()
{
    if (auto configured = environment_value("OPENCLAW_CONFIG"))
        return expand_home(*configured);
    if (auto configured = environment_value("OPENCLAW_CONFIG_PATH"))
        return expand_home(*configured);
    if (auto state = environment_value("OPENCLAW_STATE_DIR"))
        return expand_home(*state) / "openclaw.json";
    if (auto home = environment_value("HOME"))
        return fs::path(*home) / ".openclaw" / "openclaw.json";
    return std::nullopt;
}

OpenclawGatewaySettings load_openclaw_gateway_settings()
{
    auto path = openclaw_config_path();
    if (!path)
        return {};
    auto text = read_text_file(*path, config_file_limit);
    if (!text)
        return {};
    return read_openclaw_gateway_settings(*text);
}

}
