#include "ai_chat/device_identity.hpp"

#include "core/strict_json.hpp"

#include <array>

namespace mirevan::ai_chat {

namespace {

constexpr std::array<std::string_view, 4> identity_keys { "version", "deviceId", "publicKey", "privateKeyPkcs8" };

Result<void> read_identity_field(StoredOpenclawDeviceIdentity& identity, std::size_t field, Json const& value)
{
    if (field == 0) {
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255)
            return make_error("invalid value: " + describe_json_value(value) + ", expected u8");
        identity.version = static_cast<std::uint8_t>(value.get<std::uint64_t>());
        return {};
    }
    if (!value.is_string())
        return make_error("invalid type: " + describe_json_value(value) + ", expected a string");
    auto text = value.get<std::string>();
    if (field == 1)
        identity.device_id = std::move(text);
    else if (field == 2)
        identity.public_key = std::move(text);
    else
        identity.private_key_pkcs8 = std::move(text);
    return {};
}

}

Result<StoredOpenclawDeviceIdentity> read_openclaw_device_identity(std::string_view text)
{
    MIREVAN_TRY_ASSIGN(auto document, parse_strict_json(text));
    auto const& root = document.value;
    StoredOpenclawDeviceIdentity identity;
    if (root.is_array()) {
        if (root.size() != identity_keys.size())
            return make_error("invalid length " + std::to_string(root.size()) + ", expected 4 values");
        for (std::size_t i = 0; i < identity_keys.size(); ++i)
            MIREVAN_TRY(read_identity_field(identity, i, root[i]));
        return identity;
    }
    if (!root.is_object())
        return make_error("invalid type: " + describe_json_value(root) + ", expected a device identity");
    for (std::size_t i = 0; i < identity_keys.size(); ++i) {
        auto const key = std::string(identity_keys[i]);
        auto it = root.find(key);
        if (it == root.end())
            return make_error("missing field `" + key + "`");
        if (document.is_repeated("", key))
            return make_error(duplicate_field_text(key));
        MIREVAN_TRY(read_identity_field(identity, i, *it));
    }
    return identity;
}

}
