#include "core/asset_url.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

#include <optional>

namespace mirevan {

namespace {

// The still percent-encoded path after "<scheme>://localhost/" (without the
// query and the fragment), or none when the URL is of another form.
std::optional<std::string_view> local_path(std::string_view url, std::string_view scheme)
{
    auto parsed = parse_absolute_url(url);
    if (!parsed || parsed->scheme() != scheme || parsed->has_userinfo() || parsed->has_port() || parsed->encoded_host() != "localhost")
        return std::nullopt;
    std::string_view path = parsed->encoded_path();
    if (!path.starts_with('/'))
        return std::nullopt;
    return path.substr(1);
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
        // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 refuses it before text[2] is
        // read.
        if (i + 2 >= text.size())
            return make_error("bad percent escape");
        int high = text::hex_digit_value(text[i + 1]);
        int low = text::hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return make_error("bad percent escape");
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        char decoded = static_cast<char>(high * 16 + low);
        // A NUL would end the path early in C calls such as realpath, so that another file than
        // the decoded one would be looked up.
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
    auto path = local_path(url, "asset");
    if (!path)
        return make_error("asset not allowed");
    auto decoded = percent_decode(*path);
    if (!decoded)
        return make_error("asset not allowed");
    auto resolved = scope.resolve(*decoded);
    if (!resolved)
        return make_error("asset not allowed");
    return resolved;
}

Result<std::string> app_url_path(std::string_view url)
{
    auto path = local_path(url, "app");
    if (!path)
        return make_error("not an app: URL");
    auto decoded = percent_decode(*path);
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
        // "a/" leaves nothing after its slash; the loop would end here without seeing the empty
        // last segment.
        if (rest.empty())
            return make_error("bad app: path");
    }
    return decoded;
}

}
