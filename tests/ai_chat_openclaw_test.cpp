/*
 * Exercises the OpenClaw gateway client without a network: text goes in as literals, and the
 * results or the files left in a temporary folder are compared with expected values. The checks
 * follow the path of a connection, from reading frames and building requests, through pulling
 * reply text out of payloads, to signing the device's login and loading the port and token from
 * JSON5. The identity tests share one fixed key pair, so ids and signatures can be checked against
 * known bytes. Within the tests that write files or feed a stream, order matters, because later
 * checks build on what earlier steps left behind.
 */
#include "ai_chat/device_identity.hpp"
#include "ai_chat/openclaw_config.hpp"
#include "ai_chat/openclaw_protocol.hpp"
#include "ai_chat/text.hpp"
#include "core/files.hpp"
#include "core/json5.hpp"
#include "support/ed25519.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::test::TempDir;
using mirevan::test::verify_ed25519;

namespace {

// Returns the permission bits alone, without the file type. stat follows links, so for a link this
// is the mode of its target. When stat fails, the zeroed struct gives 0, which matches none of the
// modes expected below.
mode_t mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Reads two digits at a time, so "9d" becomes the single byte 0x9d. A leftover odd digit is
// dropped silently, and std::stoi throws if a pair does not begin with a hex digit, so this suits
// only constants written in this file.
std::string from_hex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be taken as unsigned: where char is signed, 0xe5 would be negative and the
    // shift would index before the table. As unsigned, 0xe5 gives digits[14] and digits[5], "e5".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// RFC 8032, section 7.1, test 1: the empty message.
std::string const rfc_seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
std::string const rfc_public = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// Kept as hex, unlike the seed and public key, so that a failed comparison prints readable text.
std::string const rfc_signature_hex = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
                                      "5141438e7a100b";

// Builds a complete, usable identity from the fixed key pair. The version stays at the struct's
// default, which the reader accepts, so a test can spoil one member at a time and know that this
// member caused the refusal.
StoredOpenclawDeviceIdentity rfc_identity()
{
    StoredOpenclawDeviceIdentity identity;
    // The id is derived from the 32 raw key bytes, not from their base64url text; the first-use
    // test decodes the stored key before it makes the same comparison.
    identity.device_id = openclaw_device_id(rfc_public);
    identity.public_key = base64url_encode(rfc_public);
    identity.private_key_pkcs8 = base64url_encode(ed25519_pkcs8_v2(rfc_seed, rfc_public));
    return identity;
}

}

TEST(AiChatOpenclawFrames, reads_objects_and_arrays_of_each_type)
{
    // Spaces around the object are allowed, and the type need not come first, so a reader cannot
    // choose the frame kind from the first member alone.
    auto response = read_openclaw_frame(R"( {"ok":true,"type":"res","id":"connect"} )");
    ASSERT_TRUE(response.ok()) << response.error();
    auto const& res = std::get<OpenclawResponseFrame>(*response);
    EXPECT_EQ(res.id, "connect");
    EXPECT_TRUE(res.ok);
    EXPECT_FALSE(res.payload);
    EXPECT_FALSE(res.error);

    // An explicit null payload or error reads the same as a missing one, so callers have a single
    // empty case to handle.
    auto nulls = read_openclaw_frame(R"({"type":"res","id":"connect","ok":false,"payload":null,"error":null})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_FALSE(std::get<OpenclawResponseFrame>(*nulls).payload);
    EXPECT_FALSE(std::get<OpenclawResponseFrame>(*nulls).error);

    auto event = read_openclaw_frame(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n1"},"seq":3})");
    ASSERT_TRUE(event.ok());
    auto const& ev = std::get<OpenclawEventFrame>(*event);
    EXPECT_EQ(ev.event, "connect.challenge");
    EXPECT_EQ(ev.payload->at("nonce"), "n1");
    EXPECT_EQ(ev.seq, 3u);

    // Unlisted members are skipped, repeated ones too.
    auto request = read_openclaw_frame(R"({"type":"req","id":"1","method":"m","extra":[1],"extra":2})");
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(std::get<OpenclawRequestFrame>(*request).method, "m");
    EXPECT_FALSE(std::get<OpenclawRequestFrame>(*request).params);

    // Array frames carry the same fields by position: the type, the event name, the payload, then
    // seq. Optional fields at the end may be left off, as seq is here.
    auto array_event = read_openclaw_frame(R"(["event","chat",{"state":"delta"}])");
    ASSERT_TRUE(array_event.ok()) << array_event.error();
    EXPECT_EQ(std::get<OpenclawEventFrame>(*array_event).payload->at("state"), "delta");
    EXPECT_FALSE(std::get<OpenclawEventFrame>(*array_event).seq);

    // In array form a response is the type, id, ok, payload and error. A null has to hold the
    // payload's place so that the error lands in the fifth position.
    auto array_response = read_openclaw_frame(R"(["res","wait",false,null,{"message":"no"}])");
    ASSERT_TRUE(array_response.ok()) << array_response.error();
    EXPECT_FALSE(std::get<OpenclawResponseFrame>(*array_response).payload);
    EXPECT_EQ(std::get<OpenclawResponseFrame>(*array_response).error->at("message"), "no");
}

TEST(AiChatOpenclawFrames, refuses_malformed_frames_with_a_reason)
{
    struct Case {
        char const* text;
        // Only a part of the message is matched, so text around it, such as a position, may change
        // without breaking the test.
        char const* error_part;
    };
    // The cases separate a missing field, a repeated one, a wrong JSON type and a value out of
    // range. For seq, -1 is an integer with an invalid value, while 1.5 is already the wrong type.
    // Array lengths count the type itself: ["res","c"] has 2 elements where at least 3 are needed.
    Case const cases[] = {
        { R"({"type":"res","id":"connect"})", "missing field `ok`" },
        { R"({"id":"connect","ok":true})", "missing field `type`" },
        { R"({"type":"RES","id":"connect","ok":true})", "unknown variant \"RES\", expected one of `req`, `res`, `event`" },
        { R"({"type":7})", "expected a frame type, one of `req`, `res`, `event`" },
        { R"({"type":"res","type":"res","id":"c","ok":true})", "duplicate field `type`" },
        { R"({"type":"res","id":"c","id":"d","ok":true})", "duplicate field `id`" },
        { R"({"type":"res","id":"c","ok":"yes"})", "invalid type: string \"yes\", expected a boolean" },
        { R"({"type":"res","id":5,"ok":true})", "invalid type: integer `5`, expected a string" },
        { R"({"type":"event","event":"e","seq":-1})", "invalid value: integer `-1`, expected u64" },
        { R"({"type":"event","event":"e","seq":1.5})", "invalid type: floating point `1.5`, expected u64" },
        { R"("res")", "expected an OpenClaw frame" },
        { "42", "expected an OpenClaw frame" },
        { "[]", "invalid length 0" },
        { R"(["res","c"])", "invalid length 2, expected 3 to 5 elements for \"res\"" },
        { R"(["event","e",null,1,2])", "invalid length 5, expected 2 to 4 elements for \"event\"" },
        { R"(["req",null,"m"])", "invalid type: null, expected a string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto frame = read_openclaw_frame(c.text);
        ASSERT_FALSE(frame.ok());
        EXPECT_NE(frame.error().find(c.error_part), std::string::npos) << frame.error();
    }
    // For text that is not one whole JSON value only the refusal is checked, not its wording. The
    // first entry is a valid frame followed by a stray x, so the reader must look past the end of
    // the object.
    for (auto const* text : { R"({"type":"res","id":"c","ok":true} x)", "", "{", "not json" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_openclaw_frame(text).ok());
    }
}

TEST(AiChatOpenclawFrames, requests_go_out_compact_with_sorted_keys)
{
    // Absent params are written as null instead of being left out, so the member is present either
    // way.
    EXPECT_EQ(openclaw_request("wait", "agent.wait", std::nullopt).dump(), R"({"id":"wait","method":"agent.wait","params":null,"type":"req"})");
    // The params are given as timeoutMs, then runId, and come out the other way round: keys are
    // sorted at the inner level too, whatever order the caller used.
    EXPECT_EQ(openclaw_request("wait", "agent.wait", GatewayJson { { "timeoutMs", 60000 }, { "runId", "r" } }).dump(),
        R"({"id":"wait","method":"agent.wait","params":{"runId":"r","timeoutMs":60000},"type":"req"})");
}

TEST(AiChatOpenclawFrames, connect_params_carry_the_client_the_device_and_a_trimmed_token)
{
    // The members are filled by position, in the order id, public key, signature, signing time and
    // nonce, as the expected text below shows. Reordering the struct would mix up the strings
    // without a compile error.
    OpenclawDeviceAuth device { "abc", "pub", "sig", 1700000000123, "n1" };
    EXPECT_EQ(openclaw_connect_params(" tok \t", device).dump(),
        R"({"auth":{"token":"tok"},"caps":[],"client":{"displayName":"Mirevan","id":"gateway-client","mode":"backend","platform":"macos",)"
        R"("version":"0.3.1"},"commands":[],"device":{"id":"abc","nonce":"n1","publicKey":"pub","signature":"sig","signedAt":1700000000123},)"
        R"("maxProtocol":4,"minProtocol":4,"permissions":{},"role":"operator","scopes":["operator.read","operator.write"]})");
    // With no token, an empty one or one of spaces only, the whole auth member is left out, rather
    // than sent with an empty token.
    for (auto const& token : { std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ") })
        EXPECT_FALSE(openclaw_connect_params(token, device).contains("auth"));
}

TEST(AiChatOpenclawFrames, chat_params_attach_the_image_under_every_name)
{
    // Without an image there is no attachments member at all, not even an empty array.
    auto plain = openclaw_chat_params("mirevan:s", "mirevan-i", "Hi", std::nullopt);
    EXPECT_EQ(plain.dump(), R"({"idempotencyKey":"mirevan-i","message":"Hi","sessionKey":"mirevan:s"})");

    AiChatImage image { "data:image/jpeg;base64,AAAA", "image/jpeg", std::nullopt };
    auto with_image = openclaw_chat_params("s", "i", "Hi", image);
    ASSERT_EQ(with_image["attachments"].size(), 1u);
    auto const& attachment = with_image["attachments"][0];
    // The same image is repeated under several member names, and the count pins that set. A member
    // added or dropped in the payload has to be matched here.
    EXPECT_EQ(attachment.size(), 12u);
    EXPECT_EQ(attachment["fileName"], "window-screenshot.png");
    EXPECT_EQ(attachment["image_url"]["url"], image.data_url);
    // A file path adds three more members, taking the count from 12 to 15. Without a path they are
    // absent.
    image.file_path = "/tmp/shot.jpg";
    EXPECT_EQ(image_attachment_payload(image).size(), 15u);
    EXPECT_EQ(image_attachment_payload(image)["file_path"], "/tmp/shot.jpg");
}

// Text made only of spaces counts as missing and the content is tried next, but text that is used
// keeps its outer spaces, as " Hi " does. Content parts are joined with nothing between them,
// "Hel" and "lo" giving "Hello", and a part counts only if its type is exactly "text", in lower
// case.
TEST(AiChatOpenclawText, message_text_prefers_text_then_content)
{
    struct Case {
        char const* value;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { R"({"message":{"text":"   ","content":[{"type":"text","text":"Hel"},{"type":"image"},{"type":"text","text":"lo"}]}})", "Hello" },
        { R"({"message":{"text":" Hi "}})", " Hi " },
        { R"({"message":{"content":" body "}})", " body " },
        { R"({"message":{"content":"  "}})", std::nullopt },
        { R"({"message":{"content":[{"type":"image","text":"x"},{"type":"TEXT","text":"y"}]}})", std::nullopt },
        { R"({"message":{"content":7}})", std::nullopt },
        { R"({"other":1})", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(openclaw_message_text(Json::parse(c.value)), c.expected);
    }
}

// The last message with the assistant role decides alone. If it has no usable text the result is
// empty, and an older answer is not brought back in its place. Later messages from other roles are
// passed over, and an empty text string is itself a result, distinct from none.
TEST(AiChatOpenclawText, history_takes_the_last_assistant_message_only)
{
    struct Case {
        char const* payload;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { R"({"messages":[{"role":"assistant","text":"old"},{"role":"assistant","text":""}]})", "" },
        { R"({"messages":[{"role":"assistant","text":"answer"},{"role":"user","text":"q"}]})", "answer" },
        { R"({"messages":[{"role":"assistant","content":[{"type":"text","text":"parts"}]}]})", "parts" },
        { R"({"messages":[{"role":"assistant","text":"old"},{"role":"assistant","content":[]}]})", std::nullopt },
        { R"({"messages":[{"role":"user","text":"q"}]})", std::nullopt },
        { R"({"messages":{"role":"assistant"}})", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(latest_openclaw_assistant_text(Json::parse(c.payload)), c.expected);
    }
}

TEST(AiChatOpenclawText, stream_state_hands_on_only_new_text)
{
    // Builds a chat event whose text is the whole reply so far, not just the newest piece; the
    // stream state works out the difference.
    auto event = [](std::string const& state, std::string const& role, std::string const& text) {
        return Json { { "state", state }, { "message", Json { { "role", role }, { "text", text } } } };
    };
    // One state object is used for the whole test, so each step below depends on the text left by
    // the steps before it.
    OpenclawStreamState stream;
    std::vector<std::optional<std::string>> deltas;
    for (auto const* text : { "He", "Hello", "Hello world", "Bye" })
        deltas.push_back(*stream.ingest(event("delta", "assistant", text)));
    // Text that extends the stored text yields only its tail: after "He", "Hello" gives "llo".
    // "Bye" does not continue "Hello world", so it is handed on whole and becomes the new stored
    // text.
    EXPECT_EQ(deltas, (std::vector<std::optional<std::string>> { "He", "llo", " world", "Bye" }));
    EXPECT_FALSE(stream.final_seen);

    // The result has two layers: the star takes the value out of a successful result, and
    // EXPECT_FALSE then checks that this value holds no new text. "Bye more" would have given "
    // more" had the role been assistant.
    EXPECT_FALSE(*stream.ingest(event("delta", "user", "Bye more")));
    EXPECT_FALSE(*stream.ingest(event("aborted", "assistant", "Bye more")));
    EXPECT_FALSE(*stream.ingest(Json { { "message", "x" } }));
    EXPECT_EQ(stream.text, "Bye");

    // A final event ends the stream whatever role its message has, but text from another role is
    // still left out of the reply.
    EXPECT_FALSE(*stream.ingest(event("final", "user", "zzz")));
    EXPECT_TRUE(stream.final_seen);
    EXPECT_EQ(stream.text, "Bye");

    struct ErrorCase {
        char const* payload;
        char const* error;
    };
    // The reason is the first of errorMessage, message and error that is a string. A number or an
    // object is passed over, so {"message":"x"} under error ends in the fixed text. An error event
    // is reported even though this stream has already seen its final event.
    ErrorCase const errors[] = {
        { R"({"state":"error","errorMessage":"quota","message":"m"})", "quota" },
        { R"({"state":"error","errorMessage":5,"message":"m"})", "m" },
        { R"({"state":"error","error":"e"})", "e" },
        { R"({"state":"error","error":{"message":"x"}})", "openclaw chat failed" },
    };
    for (auto const& c : errors) {
        auto result = stream.ingest(Json::parse(c.payload));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(AiChatOpenclawIdentity, pkcs8_v2_and_signing_match_rfc_8032_test_1)
{
    auto document = ed25519_pkcs8_v2(rfc_seed, rfc_public);
    // The length is fixed because the seed and the public key are 32 bytes each and the rest is
    // constant framing. The stored base64url length of 111 checked in a later test follows from
    // it.
    EXPECT_EQ(document.size(), 83u);
    auto key = OpenclawDeviceKey::from_pkcs8(document);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->public_key(), rfc_public);
    // Ed25519 signing uses no random input, so the signature of the empty message can be compared
    // byte for byte with the published one.
    auto signature = key->sign("");
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(to_hex(*signature), rfc_signature_hex);

    // A version 1 document (seed only), a public key of another seed, and a
    // cut document are no usable key pair.
    std::string version_one = from_hex("302e020100300506032b657004220420") + rfc_seed;
    // The public key comes last in the document, so changing its last byte leaves the seed intact.
    // The load must therefore derive the public key from the seed and compare the two, not merely
    // check the layout.
    std::string other_public = document;
    other_public.back() ^= 1;
    // The last entry is the whole document with one zero byte after it, so bytes past the end are
    // refused as well. The explicit length is needed because a "\0" literal would be read as an
    // empty string.
    for (auto const& bad : { version_one, other_public, document.substr(0, 82), document + std::string(1, '\0') }) {
        auto refused = OpenclawDeviceKey::from_pkcs8(bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "invalid openclaw device key");
    }
}

// The signature covers this exact text, so the field order and separators must match what the
// verifying side rebuilds. The closing bar comes from an eleventh field that is empty.
TEST(AiChatOpenclawIdentity, signed_text_joins_eleven_fields)
{
    EXPECT_EQ(openclaw_signed_text("dev", 1700000000123, std::string(" tok "), "n1"),
        "v3|dev|gateway-client|backend|operator|operator.read,operator.write|1700000000123| tok |n1|macos|");
    // A missing token still keeps its place, which gives the two bars in a row after the time;
    // dropping the field would shift the nonce into it.
    EXPECT_EQ(openclaw_signed_text("dev", 5, std::nullopt, "n1"), "v3|dev|gateway-client|backend|operator|operator.read,operator.write|5||n1|macos|");
}

TEST(AiChatOpenclawIdentity, first_use_writes_a_private_file_and_signs_with_it)
{
    TempDir dir;
    auto path = dir.path() / "ai-chat" / "openclaw-device.json";
    auto auth = openclaw_device_auth_at(path, std::string("tok"), "n1", 1700000000123);
    ASSERT_TRUE(auth.ok()) << auth.error();
    // The parent folder did not exist either, so the call creates both, each open to its owner
    // only, since the file holds the private key.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);

    auto text = read_file(path);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text->starts_with("{\n  \"version\": 1,\n  \"deviceId\": \""));
    EXPECT_FALSE(text->ends_with("\n"));
    auto stored = read_openclaw_device_identity(*text);
    ASSERT_TRUE(stored.ok());
    // The last two lengths come from base64url without padding: 32 key bytes take 43 characters
    // and the 83-byte document takes 111. The 64-byte signature below takes 86 in the same way.
    EXPECT_EQ(stored->device_id.size(), 64u);
    EXPECT_EQ(stored->public_key.size(), 43u);
    EXPECT_EQ(stored->private_key_pkcs8.size(), 111u);
    auto public_key = base64url_decode_strict(stored->public_key);
    ASSERT_TRUE(public_key.ok());
    EXPECT_EQ(stored->device_id, openclaw_device_id(*public_key));
    EXPECT_EQ(auth->id, stored->device_id);
    EXPECT_EQ(auth->public_key, stored->public_key);
    EXPECT_EQ(auth->signature.size(), 86u);
    EXPECT_EQ(auth->nonce, "n1");
    auto signature = base64url_decode_strict(auth->signature);
    ASSERT_TRUE(signature.ok());
    // The signed text is rebuilt from the returned id and the caller's own arguments, then checked
    // with the verifier from the test support code. This ties the returned fields to the signature
    // rather than only checking its length.
    EXPECT_TRUE(verify_ed25519(*public_key, openclaw_signed_text(auth->id, 1700000000123, std::string("tok"), "n1"), *signature));

    // The second question reuses the identity; the same time signs alike.
    auto again = openclaw_device_auth_at(path, std::string("tok"), "n1", 1700000000123);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->id, auth->id);
    EXPECT_EQ(again->signature, auth->signature);
    // The time is part of the signed text, so one step later gives a different signature with the
    // same key.
    EXPECT_NE(openclaw_device_auth_at(path, std::string("tok"), "n1", 1700000000124)->signature, auth->signature);
}

TEST(AiChatOpenclawIdentity, unusable_files_are_replaced_and_unusable_keys_refused_in_place)
{
    TempDir dir;
    auto path = dir.path() / "openclaw-device.json";
    auto good = rfc_identity();

    // Files that do not hold a usable identity give way to a new one, each
    // kept aside first (it may hold the key the gateway paired), and the
    // caller is told where.
    auto version_two = good;
    version_two.version = 2;
    auto empty_id = good;
    empty_id.device_id.clear();
    auto const whole = write_openclaw_device_identity(good);
    struct Unusable {
        std::string text;
        std::string problem;
    };
    Unusable const unusable[] = {
        { write_openclaw_device_identity(version_two), "(version 2, expected 1)" },
        { write_openclaw_device_identity(empty_id), "(a member is empty)" },
        { whole.substr(0, whole.size() / 2), "(parse error" },
        { "not json", "(parse error" },
    };
    // Counts the copies already kept aside in this folder. Earlier copies are not overwritten, so
    // the names run .bak, .bak.1, .bak.2 and .bak.3, and the cases must share one folder for this
    // to be seen.
    int number = 0;
    for (auto const& u : unusable) {
        SCOPED_TRACE(u.text);
        // Replaces the identity made in the previous round, so each round starts from an unusable
        // file.
        ASSERT_TRUE(write_file_atomically(path, u.text).ok());
        auto auth = openclaw_device_auth_at(path, std::nullopt, "n", 1);
        ASSERT_TRUE(auth.ok()) << auth.error();
        EXPECT_NE(auth->id, good.device_id);
        EXPECT_NE(*read_file(path), u.text);
        auto const kept = dir.path() / (number == 0 ? std::string("openclaw-device.json.bak") : "openclaw-device.json.bak." + std::to_string(number));
        ++number;
        EXPECT_EQ(*read_file(kept), u.text);
        ASSERT_TRUE(auth->replaced_notice);
        EXPECT_NE(auth->replaced_notice->find(u.problem), std::string::npos) << *auth->replaced_notice;
        EXPECT_NE(auth->replaced_notice->find("kept as " + kept.string()), std::string::npos) << *auth->replaced_notice;
        // The new identity is used from then on, with nothing more to say.
        auto again = openclaw_device_auth_at(path, std::nullopt, "n", 1);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->id, auth->id);
        EXPECT_FALSE(again->replaced_notice);
    }

    // A stored identity that reads well but whose key cannot be used stays,
    // and the error says why without showing the key.
    struct Case {
        std::string private_key;
        std::string public_key;
        std::string error;
    };
    // From here on the document is well formed and the version right, so the file counts as an
    // identity. Replacing it would lose a device id the gateway may already know, which is why
    // these cases must fail rather than start afresh.
    auto document = ed25519_pkcs8_v2(rfc_seed, rfc_public);
    // Standard base64 of 83 bytes ends in one "=", so the strict decoder refuses it whatever
    // characters come before.
    auto standard = base64_encode(document);
    std::string other_public = document;
    other_public.back() ^= 1;
    auto other = good.public_key;
    // Changes the first character to one that is sure to differ but is still in the alphabet. The
    // key still decodes to 32 bytes, so the case reaches the comparison with the private key
    // instead of failing in the decoder.
    other[0] = other[0] == 'A' ? 'B' : 'A';
    // In the first case the added "=" is byte 61 and sits right after the 111 valid characters,
    // hence offset 111.
    Case const cases[] = {
        { good.private_key_pkcs8 + "=", good.public_key, "invalid openclaw device key: invalid byte 61, offset 111" },
        { standard, good.public_key, "invalid openclaw device key: invalid" },
        { base64url_encode(other_public), good.public_key, "invalid openclaw device key" },
        { good.private_key_pkcs8, other, "invalid openclaw device key: the stored publicKey or deviceId does not belong to the stored private key" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        auto identity = good;
        identity.private_key_pkcs8 = c.private_key;
        identity.public_key = c.public_key;
        auto text = write_openclaw_device_identity(identity);
        ASSERT_TRUE(write_file_atomically(path, text).ok());
        auto auth = openclaw_device_auth_at(path, std::nullopt, "n", 1);
        ASSERT_FALSE(auth.ok());
        EXPECT_TRUE(auth.error().starts_with(c.error)) << auth.error();
        EXPECT_EQ(auth.error().find(good.private_key_pkcs8.substr(0, 16)), std::string::npos);
        // A refusal must leave the file byte for byte as it was, with no new identity written over
        // it.
        EXPECT_EQ(*read_file(path), text);
    }

    // The test vector's pair, written whole, signs as it is.
    ASSERT_TRUE(write_file_atomically(path, write_openclaw_device_identity(good)).ok());
    auto auth = openclaw_device_auth_at(path, std::nullopt, "n", 1);
    ASSERT_TRUE(auth.ok()) << auth.error();
    EXPECT_EQ(auth->id, good.device_id);
    EXPECT_TRUE(verify_ed25519(rfc_public, openclaw_signed_text(good.device_id, 1, std::nullopt, "n"), *base64url_decode_strict(auth->signature)));
}

TEST(AiChatOpenclawIdentity, a_new_identity_is_never_written_through_a_link)
{
    TempDir dir;
    auto const folder = dir.path() / "ai-chat";
    std::filesystem::create_directories(folder);
    auto const path = folder / "openclaw-device.json";
    auto const good = write_openclaw_device_identity(rfc_identity());

    // A link to another file that holds no identity: the link is kept aside
    // as it is, the file it points to is left alone, and a private file of
    // our own takes the link's place.
    auto const other = dir.path() / "notes.txt";
    ASSERT_TRUE(write_file_atomically(other, "someone else's file").ok());
    std::filesystem::create_symlink(other, path);
    auto auth = openclaw_device_auth_at(path, std::nullopt, "n", 1);
    ASSERT_TRUE(auth.ok()) << auth.error();
    EXPECT_EQ(*read_file(other), "someone else's file");
    // This has to be checked on its own, because the mode check after it follows links and would
    // report on the target.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_openclaw_device_identity(*read_file(path))->device_id, auth->id);
    // Reading the kept entry as a link shows that the link itself was moved, not a copy of the
    // text behind it.
    EXPECT_EQ(std::filesystem::read_symlink(folder / "openclaw-device.json.bak"), other);

    // A link to nowhere is kept aside the same way.
    std::filesystem::remove(path);
    auto const missing = dir.path() / "gone.json";
    std::filesystem::create_symlink(missing, path);
    ASSERT_TRUE(openclaw_device_auth_at(path, std::nullopt, "n", 1).ok());
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    // The first link still holds the plain .bak name, so this one gets the next free number.
    EXPECT_EQ(std::filesystem::read_symlink(folder / "openclaw-device.json.bak.1"), missing);

    // A link to a usable identity is used where it points, and nothing is
    // written.
    std::filesystem::remove(path);
    auto const elsewhere = dir.path() / "kept-identity.json";
    ASSERT_TRUE(write_file_atomically(elsewhere, good).ok());
    std::filesystem::create_symlink(elsewhere, path);
    auto linked = openclaw_device_auth_at(path, std::nullopt, "n", 1);
    ASSERT_TRUE(linked.ok()) << linked.error();
    EXPECT_EQ(linked->id, rfc_identity().device_id);
    EXPECT_FALSE(linked->replaced_notice);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(*read_file(elsewhere), good);
}

TEST(AiChatText, base64url_round_trips_and_refuses_other_forms)
{
    // The 16 bits split into 62, 63 and a last group of 4 bits padded with zeros, 60, which are
    // written "-", "_" and "8". The first two are where this alphabet differs from standard
    // base64.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(*base64url_decode_strict("-_8"), "\xfb\xff");
    EXPECT_EQ(*base64url_decode_strict(""), "");
    // In order: padding, the standard alphabet, spare bits that are not zero, a length that leaves
    // one lone character, and a space. "-_9" would decode to the same bytes as "-_8", so refusing
    // it leaves each value a single spelling.
    for (auto const* bad : { "-_8=", "+/8", "-_9", "abcde", "ab cd" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64url_decode_strict(bad).ok());
    }
}

// Unusable settings come back empty instead of as an error. A port must be a whole number from 1
// to 65535: 18801.0 passes, while 1.5, 0, 65536 and the string "18789" do not. A blank token
// counts as none, and text after the document voids all of it, even a good port.
TEST(AiChatOpenclawConfig, reads_port_and_token_from_hand_written_json5)
{
    struct Case {
        char const* text;
        std::optional<std::uint16_t> port;
        std::optional<std::string> token;
    };
    Case const cases[] = {
        { R"({"gateway":{"port":18800,"auth":{"token":"t"}}})", 18800, "t" },
        { "// OpenClaw\n{\n  gateway: {\n    port: 0x4a50, /* hex */\n    auth: { token: 'single', },\n  },\n}\n", 0x4a50, "single" },
        { "{gateway:{port:18801.0,auth:{token:\"a\\\nb\"}}}", 18801, "ab" },
        { R"({gateway:{port:0,auth:{token:"  "}}})", std::nullopt, std::nullopt },
        { R"({gateway:{port:65536,auth:{token:7}}})", std::nullopt, std::nullopt },
        { R"({gateway:{port:"18789",auth:"x"}})", std::nullopt, std::nullopt },
        { R"({gateway:{port:1.5}})", std::nullopt, std::nullopt },
        { "{gateway:{port:18789}} trailing", std::nullopt, std::nullopt },
        { "[1,2]", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto settings = read_openclaw_gateway_settings(c.text);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.token, c.token);
    }
}

TEST(CoreJson5, reads_the_json5_forms)
{
    struct Case {
        char const* text;
        char const* json;
    };
    Case const cases[] = {
        { "{a:1,'b':[+2,-.5,5.,],\"c\":\"\\x41\\u00e9\\uD83D\\uDE00\",$d_1:null,}", R"({"a":1,"b":[2,-0.5,5.0],"c":"Aé😀","$d_1":null})" },
        { "\xEF\xBB\xBF /* c */ [true, false] // end", "[true,false]" },
        { "{a:1,a:2}", R"({"a":2})" },
        { "-0x10", "-16" },
        { "18446744073709551615", "18446744073709551615" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = read_json5(c.text);
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ(value->dump(), c.json);
    }
    // JSON has no way to write these values, so they are checked as doubles and not through the
    // dumped text used above.
    EXPECT_TRUE(std::isinf(read_json5("-Infinity")->get<double>()));
    EXPECT_TRUE(std::isnan(read_json5("NaN")->get<double>()));
    // Besides unclosed input, these cover a missing colon or comma, a raw line break in a string,
    // a number with a leading zero, a number as a key, a lone comma and a digit escape.
    for (auto const* bad : { "{a:1", "{a 1}", "[1 2]", "'abc", "\"a\nb\"", "/* open", "01x", "{1:2}", "[,]", "\"\\1\"" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_json5(bad).ok());
    }
    // The brackets balance, so the depth of 200 is the only reason to refuse this text: the reader
    // sets a limit on nesting.
    EXPECT_FALSE(read_json5(std::string(200, '[') + std::string(200, ']')).ok());
}
