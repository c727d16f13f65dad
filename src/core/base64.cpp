#include "core/base64.hpp"

#include <cstdint>

namespace mirevan {

namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view base64url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of a symbol of the alphabet, or -1.
int symbol_value(std::string_view alphabet, unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == static_cast<unsigned char>(alphabet[62]))
        return 62;
    if (c == static_cast<unsigned char>(alphabet[63]))
        return 63;
    return -1;
}

// Encodes whole groups of three bytes and the rest; the caller decides
// about padding.
std::string encode_symbols(std::string_view alphabet, std::string_view bytes, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = at(i) << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (pad)
            out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        if (pad)
            out.push_back('=');
    }
    return out;
}

// Decodes symbols only (no padding). The fault descriptions name a byte's
// value and offset, never the text itself, which may be a secret.
Result<std::string> decode_symbols(std::string_view alphabet, std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = symbol_value(alphabet, static_cast<unsigned char>(text[i]));
        if (value < 0)
            return make_error("invalid byte " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i));
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    // The bits left over after the last whole byte must be zero, otherwise
    // two different texts would decode to the same bytes.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
        return make_error("invalid last symbol, offset " + std::to_string(text.size() - 1));
    return out;
}

}

std::string base64_encode(std::string_view bytes)
{
    return encode_symbols(base64_alphabet, bytes, true);
}

Result<std::string> base64_decode_strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return make_error("invalid length " + std::to_string(text.size()));
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    return decode_symbols(base64_alphabet, text.substr(0, text.size() - padding));
}

std::string base64url_encode(std::string_view bytes)
{
    return encode_symbols(base64url_alphabet, bytes, false);
}

Result<std::string> base64url_decode_strict(std::string_view text)
{
    // Four symbols carry three bytes; a lone symbol after whole groups
    // carries no whole byte.
    if (text.size() % 4 == 1)
        return make_error("invalid length " + std::to_string(text.size()));
    return decode_symbols(base64url_alphabet, text);
}

}
