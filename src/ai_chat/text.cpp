/*
 * Trims optional settings and makes random identifiers and tokens from OpenSSL's generator.
 */
#include "ai_chat/text.hpp"

#include "core/text.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace mirevan::ai_chat {

std::optional<std::string> optional_trimmed(std::optional<std::string> const& value)
{
    if (!value)
        return std::nullopt;
    auto trimmed = text::trim(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::string random_uuid_v4()
{
    std::array<unsigned char, 16> bytes {};
    // An identifier may fall back to random_device, whereas random_access_token returns an error
    // instead, because a secret must not come from a weaker source.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    // Sets the version and variant bits and keeps the other bits random: 0xFF becomes 0x4F in byte
    // 6 and 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

Result<std::string> random_access_token()
{
    std::array<unsigned char, 32> bytes {};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return make_error("no random bytes for an access token");
    return base64url_encode(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

}
