#pragma once

// The OpenClaw device identity: an Ed25519 key pair made on this machine and
// kept in "openclaw-device.json" in the AI chat state folder, and the signed
// device block that proves it in every connect request.

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

inline constexpr std::string_view openclaw_device_file_name = "openclaw-device.json";
// Where an identity file that cannot be used is kept before a new identity
// replaces it ("openclaw-device.json.bak", then ".bak.1", ...).
inline constexpr std::string_view unusable_openclaw_device_file_name = "openclaw-device.json.bak";

// How this client describes itself to the gateway. The connect request and
// the signed text both take these words from here, so the two always agree.
namespace openclaw_client {
inline constexpr std::string_view id = "gateway-client";
inline constexpr std::string_view mode = "backend";
inline constexpr std::string_view role = "operator";
inline constexpr std::array<std::string_view, 2> scopes { "operator.read", "operator.write" };
inline constexpr std::string_view platform = "macos";
}

struct StoredOpenclawDeviceIdentity {
    std::uint8_t version { 1 };
    // Lower-case hex SHA-256 of the raw public key.
    std::string device_id;
    // Raw Ed25519 public key, base64url without padding.
    std::string public_key;
    // PKCS#8 key pair document, base64url without padding.
    std::string private_key_pkcs8;
};

// Reads the file text: all four keys required, a repeated key or a value of
// the wrong kind rejects it; "version" must be a whole number 0..255 written
// without fraction or exponent. Unknown keys are skipped.
Result<StoredOpenclawDeviceIdentity> read_openclaw_device_identity(std::string_view text);

// The file text: indented by two spaces, the four keys in their fixed order,
// no newline at the end.
std::string write_openclaw_device_identity(StoredOpenclawDeviceIdentity const& identity);

// The signed device block of a connect request.
struct OpenclawDeviceAuth {
    std::string id;
    std::string public_key;
    // The Ed25519 signature of the signed text, base64url without padding.
    std::string signature;
    // Milliseconds since the Unix epoch.
    std::uint64_t signed_at { 0 };
    std::string nonce;
    // Not sent: set when the stored identity could not be used and this one
    // was made in its place; says so and where the old file is kept.
    std::optional<std::string> replaced_notice;
};

// The PKCS#8 version 2 document (RFC 5958 with the Ed25519 algorithm of
// RFC 8410) that carries the 32-byte seed and the 32-byte public key: 83
// bytes. Encoded here because OpenSSL 3.0 writes version 1 documents.
std::string ed25519_pkcs8_v2(std::string_view seed, std::string_view public_key);

// A loaded Ed25519 key pair. Holds the private key inside OpenSSL, which
// wipes it when the key is freed; nothing here prints it.
class OpenclawDeviceKey {
public:
    // Reads a version 2 document; any other form, or an embedded public key
    // that does not belong to the seed, gives "invalid openclaw device key".
    static Result<OpenclawDeviceKey> from_pkcs8(std::string_view document);

    // The raw 32-byte public key.
    std::string const& public_key() const { return m_public_key; }
    // The 64-byte deterministic Ed25519 signature of the bytes.
    Result<std::string> sign(std::string_view message) const;

private:
    struct KeyFree {
        void operator()(void* key) const;
    };
    std::unique_ptr<void, KeyFree> m_key;
    std::string m_public_key;
};

// Lower-case hex SHA-256 of the raw public key.
std::string openclaw_device_id(std::string_view raw_public_key);

// "v3|<device id>|gateway-client|backend|operator|operator.read,operator.write|
// <signedAt>|<token>|<nonce>|macos|": the token is taken exactly as given and
// left empty when there is none.
std::string openclaw_signed_text(std::string_view device_id, std::uint64_t signed_at, std::optional<std::string> const& token,
    std::string_view nonce);

struct EnsuredOpenclawDeviceIdentity {
    StoredOpenclawDeviceIdentity identity;
    // See OpenclawDeviceAuth::replaced_notice.
    std::optional<std::string> replaced_notice;
};

// Loads the identity at the path, or makes a new one and writes it (0600,
// atomically, in a folder only the owner can enter, never through a link)
// when the file is missing, unreadable, rejected by the reader, of another
// version or has an empty member. A file that is there but cannot be used
// (a link to one included) is first kept aside under
// unusable_openclaw_device_file_name, with a warning line: it may hold the
// key the gateway paired. A stored identity that reads well is used as
// stored.
Result<EnsuredOpenclawDeviceIdentity> ensure_openclaw_device_identity(std::filesystem::path const& path);

// The signed device block for a connect request, signed at the given time.
// A stored key that cannot be used fails with "invalid openclaw device key"
// (with the decoder's reason when its text is no base64url) and the file is
// left in place for the user to mend or remove; so is a stored pair whose
// public key or device id does not belong to its private key.
Result<OpenclawDeviceAuth> openclaw_device_auth_at(std::filesystem::path const& path, std::optional<std::string> const& token,
    std::string_view nonce, std::uint64_t signed_at);

// The same, signed now.
Result<OpenclawDeviceAuth> openclaw_device_auth(std::filesystem::path const& path, std::optional<std::string> const& token, std::string_view nonce);

}
