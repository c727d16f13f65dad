#include "core/asset_url.hpp"

#include "core/text.hpp"

namespace mirevan {

namespace {

std::string_view without_query(std::string_view text)
{
    if (auto end = text.find_first_of("?#"); end != std::string_view::npos)
        text = text.substr(0, end);
    return text;
}

}

Result<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return make_error("bad percent escape");
        int high = text::hex_digit_value(text[i + 1]);
        int low = text::hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return make_error("bad percent escape");
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0')
            return make_error("bad percent escape");
        out += decoded;
        i += 2;
    }
    return out;
}

Result<std::filesystem::path> resolve_asset_url(std::string_view url, AssetScope const& scope)
{
    // The whole file path is one percent-encoded segment after the host, so
    // URL parsing cannot fold ".." away; realpath and the scope decide.
    if (!url.starts_with(asset_url_prefix))
        return make_error("asset not allowed");
    auto decoded = percent_decode(without_query(url.substr(asset_url_prefix.size())));
    if (!decoded)
        return make_error("asset not allowed");
    auto resolved = scope.resolve(*decoded);
    if (!resolved)
        return make_error("asset not allowed");
    return resolved;
}

Result<std::string> app_url_path(std::string_view url)
{
    if (!url.starts_with(app_url_prefix))
        return make_error("not an app: URL");
    auto decoded = percent_decode(without_query(url.substr(app_url_prefix.size())));
    if (!decoded || decoded->empty())
        return make_error("bad app: path");
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return make_error("bad app: path");
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
        if (rest.empty())
            return make_error("bad app: path");
    }
    return decoded;
}

}
