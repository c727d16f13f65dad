/*
 * Keeps this device's Ed25519 key pair in a private JSON file and uses it to sign the text that
 * identifies the device to the OpenClaw gateway. A request for authentication loads the stored
 * identity, or makes one under a file lock, then rebuilds the key from its PKCS#8 document, checks
 * that the stored public key and device id belong to it, and signs. An unusable file is moved
 * aside and reported in a notice, but one whose parts merely disagree is left in place and gives
 * an error. Buffers that hold key material are wrapped in Wiped so that each return path clears
 * them.
 */
#include "ai_chat/device_identity.hpp"

#include "ai_chat/text.hpp"
#include "core/files.hpp"
#include "core/strict_json.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace mirevan::ai_chat {

namespace {

namespace fs = std::filesystem;

// Positions double as the field numbers in read_identity_field, for the object form and the array
// form alike.
constexpr std::array<std::string_view, 4> identity_keys { "version", "deviceId", "publicKey", "privateKeyPkcs8" };

Result<void> read_identity_field(StoredOpenclawDeviceIdentity& identity, std::size_t field, Json const& value)
{
    if (field == 0) {
        // The unsigned check comes first, so -1 and 1.0 are refused before the value is read; 256
        // is refused because the version is stored in 8 bits.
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

// Unlike the chat settings, nothing has a default here: all four fields must be present, and the
// array form must have exactly four values. Unknown keys are ignored. Whether the version is
// supported and the texts are filled in is judged later, by read_stored_identity.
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

namespace {

// Seed and public key are both 32 bytes in raw form, and a signature is 64. The parser, the key
// loader and the signer all compare against these.
constexpr std::size_t ed25519_key_size = 32;
constexpr std::size_t ed25519_signature_size = 64;
// An identity file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t identity_file_limit = 64 * 1024;

// The fixed parts of the version 2 document around seed and public key:
// SEQUENCE { INTEGER 1, SEQUENCE { OID 1.3.101.112 }, OCTET STRING {
// OCTET STRING seed }, [1] BIT STRING public key }.
constexpr std::string_view pkcs8_head { "\x30\x51\x02\x01\x01\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16 };
// Sized by hand: the last byte is zero.
constexpr std::string_view pkcs8_public_head { "\x81\x21\x00", 3 };
// Compared with the whole content of the algorithm SEQUENCE, so an identifier followed by
// parameters does not match either.
constexpr std::string_view ed25519_algorithm { "\x06\x03\x2b\x65\x70", 5 };

// OpenclawDeviceKey holds its handle as a void pointer, so it has to be cast back for each OpenSSL
// call.
EVP_PKEY* as_pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Wipes a buffer that held key material before it is released.
struct Wiped {
    std::string bytes;
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
    // optimised away. Only this buffer is cleared: a copy of the bytes taken elsewhere needs its
    // own Wiped.
    ~Wiped()
    {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// A minimal reader of DER elements: one tag byte, a definite length in its
// shortest form, the content.
class DerReader {
public:
    // Keeps a view, not a copy: the data must outlive the reader and everything read() returns.
    explicit DerReader(std::string_view data)
        : m_data(data)
    {
    }

    bool at_end() const { return m_pos == m_data.size(); }
    // None at the end of the data, which compares unequal to any tag, so read() needs no separate
    // check for it.
    std::optional<unsigned char> peek_tag() const
    {
        if (at_end())
            return std::nullopt;
        return static_cast<unsigned char>(m_data[m_pos]);
    }

    // Returns the content of the next element if it has this tag and moves past it. On failure the
    // position stays where it was. For the 83-byte document of ed25519_pkcs8_v2 the first two
    // bytes are the tag 0x30 and the length 0x51, so 81 bytes of content follow and the reader
    // ends exactly at the end.
    std::optional<std::string_view> read(unsigned char tag)
    {
        if (peek_tag() != tag || m_pos + 2 > m_data.size())
            return std::nullopt;
        std::size_t pos = m_pos + 1;
        std::size_t length = static_cast<unsigned char>(m_data[pos++]);
        // With the high bit set, the low seven bits give the number of length bytes that follow:
        // 0x81 0x80 means 128. The short form covers lengths up to 127, so 0x81 0x7F is refused,
        // as is 0x82 0x00 0xFF, which fits one byte. A count of zero would be the indefinite form,
        // which DER does not have.
        if (length & 0x80) {
            std::size_t count = length & 0x7F;
            if (count == 0 || count > 2 || pos + count > m_data.size())
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | static_cast<unsigned char>(m_data[pos++]);
            // Shortest form only: a long form must be needed.
            if (length < 0x80 || (count == 2 && length < 0x100))
                return std::nullopt;
        }
        // pos is at most the size at this point, so the subtraction cannot wrap.
        if (length > m_data.size() - pos)
            return std::nullopt;
        m_pos = pos + length;
        return m_data.substr(pos, length);
    }

private:
    std::string_view m_data;
    std::size_t m_pos { 0 };
};

// Both are views into the parsed document and must not be used after it is gone.
struct Pkcs8Parts {
    std::string_view seed;
    std::string_view public_key;
};

// The seed and public key of a version 2 Ed25519 document; none for any
// other document (version 1, another algorithm, no public key, trailing
// bytes).
std::optional<Pkcs8Parts> parse_pkcs8_v2(std::string_view document)
{
    DerReader outer(document);
    auto body = outer.read(0x30);
    // Bytes after the outer SEQUENCE make the document invalid, so one key cannot be stored with
    // extra data behind it.
    if (!body || !outer.at_end())
        return std::nullopt;
    DerReader fields(*body);
    // PKCS#8 counts versions from zero, so the value 1 stands for version 2, the one that can
    // carry the public key.
    auto version = fields.read(0x02);
    if (!version || *version != std::string_view("\x01", 1))
        return std::nullopt;
    auto algorithm = fields.read(0x30);
    if (!algorithm || *algorithm != ed25519_algorithm)
        return std::nullopt;
    auto private_key = fields.read(0x04);
    if (!private_key)
        return std::nullopt;
    // The seed is wrapped twice: the outer OCTET STRING holds 34 bytes, which are a tag, a length
    // and the 32 bytes of the inner one.
    DerReader curve_key(*private_key);
    auto seed = curve_key.read(0x04);
    if (!seed || !curve_key.at_end() || seed->size() != ed25519_key_size)
        return std::nullopt;
    // Attributes may stand between the private and the public key.
    if (fields.peek_tag() == 0xA0 && !fields.read(0xA0))
        return std::nullopt;
    // The content is 33 bytes: a leading count of unused bits, which must be zero for a whole
    // number of bytes, and then the 32 bytes of the key. The returned view skips that first byte.
    auto public_bits = fields.read(0x81);
    if (!public_bits || !fields.at_end() || public_bits->size() != ed25519_key_size + 1 || (*public_bits)[0] != '\0')
        return std::nullopt;
    return Pkcs8Parts { *seed, public_bits->substr(1) };
}

std::optional<std::string> raw_public_key(EVP_PKEY* key)
{
    std::string bytes(ed25519_key_size, '\0');
    // OpenSSL takes the buffer's size in this variable and puts the written size back, so it is
    // checked again after the call.
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1 || length != ed25519_key_size)
        return std::nullopt;
    return bytes;
}

// A new key pair from the system's secure random source, as a document.
std::optional<std::string> generate_pkcs8_document()
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return std::nullopt;
    // The seed is cleared on each return below, but the returned document contains it again, so
    // the caller must wrap that as well.
    Wiped seed { std::string(ed25519_key_size, '\0') };
    std::size_t seed_length = seed.bytes.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.bytes.data()), &seed_length) != 1
        || seed_length != ed25519_key_size)
        return std::nullopt;
    auto public_key = raw_public_key(key.get());
    if (!public_key)
        return std::nullopt;
    return ed25519_pkcs8_v2(seed.bytes, *public_key);
}

// Expects the path to be free and the caller to hold the lock. The new document is loaded back
// through from_pkcs8 before anything is stored, so only a key that a later run can load reaches
// the disk.
Result<StoredOpenclawDeviceIdentity> create_identity(fs::path const& path)
{
    auto document = generate_pkcs8_document();
    if (!document)
        return make_error("failed to generate openclaw device key");
    Wiped wiped_document { std::move(*document) };
    auto key = OpenclawDeviceKey::from_pkcs8(wiped_document.bytes);
    if (!key)
        return make_error("failed to load openclaw device key");
    StoredOpenclawDeviceIdentity identity;
    identity.version = 1;
    identity.device_id = openclaw_device_id(key->public_key());
    identity.public_key = base64url_encode(key->public_key());
    identity.private_key_pkcs8 = base64url_encode(wiped_document.bytes);
    Wiped text { write_openclaw_device_identity(identity) };
    // If the write fails, the identity is not returned: a key that was not saved would be a
    // different device at the next start.
    MIREVAN_TRY(replace_file_atomically(path, text.bytes, FileMode::Private));
    return identity;
}

// Only looks for the version and for empty texts. Whether they decode and belong together is
// checked in openclaw_device_auth_at.
bool is_usable(StoredOpenclawDeviceIdentity const& identity)
{
    return identity.version == 1 && !identity.device_id.empty() && !identity.public_key.empty() && !identity.private_key_pkcs8.empty();
}

}

// The returned text contains the private key, so the caller has to wipe it.
std::string write_openclaw_device_identity(StoredOpenclawDeviceIdentity const& identity)
{
    Json object = Json::object();
    object["version"] = identity.version;
    object["deviceId"] = identity.device_id;
    object["publicKey"] = identity.public_key;
    object["privateKeyPkcs8"] = identity.private_key_pkcs8;
    return dump_json_pretty(object);
}

// Joins the fixed parts and the two keys: 16 + 32 + 3 + 32 = 83 bytes. The lengths inside the
// fixed parts hold only for 32-byte inputs, which are not checked here.
std::string ed25519_pkcs8_v2(std::string_view seed, std::string_view public_key)
{
    std::string document;
    document.reserve(83);
    document += pkcs8_head;
    document += seed;
    document += pkcs8_public_head;
    document += public_key;
    return document;
}

void OpenclawDeviceKey::KeyFree::operator()(void* key) const
{
    EVP_PKEY_free(as_pkey(key));
}

// Builds the key from the seed alone and uses the embedded public key just for comparison. A
// malformed document, a seed OpenSSL refuses and a mismatch all give the same error text.
Result<OpenclawDeviceKey> OpenclawDeviceKey::from_pkcs8(std::string_view document)
{
    auto parts = parse_pkcs8_v2(document);
    if (!parts)
        return make_error("invalid openclaw device key");
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<unsigned char const*>(parts->seed.data()),
        parts->seed.size()));
    if (!key)
        return make_error("invalid openclaw device key");
    auto derived = raw_public_key(key.get());
    // The embedded public key must be the one the seed gives; otherwise the
    // gateway would be shown one key and a signature made with another.
    if (!derived || *derived != parts->public_key)
        return make_error("invalid openclaw device key");
    OpenclawDeviceKey loaded;
    // Release hands the handle over, so exactly one owner frees it.
    loaded.m_key.reset(key.release());
    loaded.m_public_key = std::move(*derived);
    return loaded;
}

// No digest is named because Ed25519 does its own hashing, and for the same reason the message
// goes through the one-shot EVP_DigestSign instead of in pieces. The same key and message give the
// same signature each time.
Result<std::string> OpenclawDeviceKey::sign(std::string_view message) const
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(ed25519_signature_size, '\0');
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, as_pkey(m_key.get())) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
               reinterpret_cast<unsigned char const*>(message.data()), message.size())
            != 1
        || length != ed25519_signature_size)
        return make_error("failed to sign with the openclaw device key");
    return signature;
}

// The id is the SHA-256 of the 32 raw key bytes, not of their base64 form, written as 64 lowercase
// hex digits; a byte 0xA7 becomes "a7". It follows from the key, so a new key is also a new device
// id.
std::string openclaw_device_id(std::string_view raw_public_key)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(raw_public_key.data(), raw_public_key.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

// Builds "v3|device id|client id|mode|role|scopes|time|token|nonce|platform|", with the scopes
// joined by commas. The signature covers these exact bytes, so the order, the separators and the
// closing bar must match what the gateway rebuilds.
std::string openclaw_signed_text(std::string_view device_id, std::uint64_t signed_at, std::optional<std::string> const& token,
    std::string_view nonce)
{
    std::string scopes;
    for (auto scope : openclaw_client::scopes) {
        if (!scopes.empty())
            scopes += ',';
        scopes += scope;
    }
    std::string text = "v3";
    for (std::string_view field : { device_id, openclaw_client::id, openclaw_client::mode, openclaw_client::role, std::string_view(scopes) }) {
        text += '|';
        text += field;
    }
    text += '|' + std::to_string(signed_at) + '|';
    // Without a token its field stays empty and two bars stand side by side, which keeps the later
    // fields in their places.
    if (token)
        text += *token;
    text += '|';
    text += nonce;
    text += '|';
    text += openclaw_client::platform;
    text += '|';
    return text;
}

namespace {

// What is stored at the identity's path: nothing, an identity to use, or a
// file that cannot be used and why.
struct StoredRead {
    // With neither member set nothing is stored at the path; otherwise exactly one of them is set.
    std::optional<StoredOpenclawDeviceIdentity> identity;
    std::optional<std::string> problem;
};

StoredRead read_stored_identity(fs::path const& path)
{
    std::error_code ec;
    // Looks at the path itself and does not follow a link. A link whose target is missing is
    // therefore not taken for an absent file: the read below fails and the link is reported as a
    // problem.
    auto const status = fs::symlink_status(path, ec);
    // Must come before the test of ec, since a missing file may set an error code too and would
    // then look like an unusable one.
    if (status.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return { std::nullopt, ec.message() };
    auto text = read_text_file(path, identity_file_limit);
    if (!text)
        return { std::nullopt, text.error() };
    Wiped wiped_text { std::move(*text) };
    auto stored = read_openclaw_device_identity(wiped_text.bytes);
    if (!stored)
        return { std::nullopt, stored.error() };
    // Tested ahead of is_usable, which also refuses other versions, so that the message can name
    // the version found.
    if (stored->version != 1)
        return { std::nullopt, "version " + std::to_string(stored->version) + ", expected 1" };
    if (!is_usable(*stored))
        return { std::nullopt, "a member is empty" };
    return { std::move(*stored), std::nullopt };
}

}

// A usable identity is returned without taking the lock. Otherwise the folder is prepared, the
// lock taken and the path read a second time before anything is moved or created.
Result<EnsuredOpenclawDeviceIdentity> ensure_openclaw_device_identity(fs::path const& path)
{
    auto stored = read_stored_identity(path);
    if (stored.identity) {
        // An identity written by hand or by an older build may be
        // readable by others; it holds a private key.
        (void)ensure_private_file(path);
        return EnsuredOpenclawDeviceIdentity { std::move(*stored.identity), std::nullopt };
    }
    // A bare file name has an empty parent path, so the current folder is used. The folder must
    // exist before the lock file can be made in it.
    auto const folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    MIREVAN_TRY(ensure_private_directory(folder));
    // One replacement at a time, across questions and processes; whoever
    // comes second finds the new identity.
    MIREVAN_TRY_ASSIGN(auto lock, FileLock::acquire(folder / ("." + std::string(openclaw_device_file_name) + ".lock")));
    // The first result may be out of date by now. When two questions both find no file, the first
    // makes the identity and the second picks it up here, so they do not end up as two devices.
    stored = read_stored_identity(path);
    if (stored.identity)
        return EnsuredOpenclawDeviceIdentity { std::move(*stored.identity), std::nullopt };
    // Stays empty when there was simply no file; only an identity that had to be set aside is
    // reported.
    std::optional<std::string> notice;
    if (stored.problem) {
        // The file (or the link itself, never its target) is kept: it may
        // hold the key the gateway paired, for the user to mend.
        MIREVAN_TRY_ASSIGN(auto kept, move_aside(path, unusable_openclaw_device_file_name));
        notice = "the OpenClaw device identity " + path_text(path) + " could not be used (" + *stored.problem + "); it is kept as "
            + path_text(kept) + " and a new identity was made, which the gateway may have to pair";
        std::fprintf(stderr, "warning: %s\n", notice->c_str());
    }
    // The path is free here, either because nothing was there or because move_aside has taken the
    // old file away; if that move failed, the function has already returned.
    MIREVAN_TRY_ASSIGN(auto identity, create_identity(path));
    return EnsuredOpenclawDeviceIdentity { std::move(identity), std::move(notice) };
}

Result<OpenclawDeviceAuth> openclaw_device_auth_at(fs::path const& path, std::optional<std::string> const& token, std::string_view nonce,
    std::uint64_t signed_at)
{
    MIREVAN_TRY_ASSIGN(auto ensured, ensure_openclaw_device_identity(path));
    auto& identity = ensured.identity;
    // Moved out of the identity so that the encoded private key is wiped on return; the identity's
    // own member must not be used after this.
    Wiped stored_key { std::move(identity.private_key_pkcs8) };
    auto document = base64url_decode_strict(stored_key.bytes);
    if (!document)
        return make_error("invalid openclaw device key: " + document.error());
    Wiped wiped_document { std::move(*document) };
    MIREVAN_TRY_ASSIGN(auto key, OpenclawDeviceKey::from_pkcs8(wiped_document.bytes));
    // A stored public key or device id that belongs to another key would be
    // refused by the gateway as a bad signature; say what is wrong instead,
    // and leave the file for the user rather than replace their device.
    if (identity.public_key != base64url_encode(key.public_key()) || identity.device_id != openclaw_device_id(key.public_key()))
        return make_error("invalid openclaw device key: the stored publicKey or deviceId does not belong to the stored private key");
    // The id, time and nonce signed here are the ones put into auth below, because the gateway can
    // only check the signature against the values it is sent. The token is signed but not
    // returned, so the caller must send the same one.
    auto signed_text = openclaw_signed_text(identity.device_id, signed_at, token, nonce);
    MIREVAN_TRY_ASSIGN(auto signature, key.sign(signed_text));
    OpenclawDeviceAuth auth;
    auth.id = identity.device_id;
    auth.public_key = identity.public_key;
    auth.signature = base64url_encode(signature);
    auth.signed_at = signed_at;
    auth.nonce = std::string(nonce);
    auth.replaced_notice = std::move(ensured.replaced_notice);
    return auth;
}

Result<OpenclawDeviceAuth> openclaw_device_auth(fs::path const& path, std::optional<std::string> const& token, std::string_view nonce)
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast to unsigned below would turn
    // into an enormous time.
    if (since_epoch.count() < 0)
        return make_error("system time is earlier than the Unix epoch");
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return openclaw_device_auth_at(path, token, nonce, static_cast<std::uint64_t>(milliseconds));
}

}
