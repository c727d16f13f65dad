/*
 * Pins how the chat configuration is parsed, written and loaded from disk, how endpoints are
 * derived from it, and how the device identity is read. Parsing is tested on text alone, while the
 * load tests use real files in a temporary folder. A load ends in one of three ways: a normalised
 * configuration, defaults with the rejected flag set, or an error. The OpenClaw endpoint also
 * depends on a second file found through environment variables, so the tests that check it set
 * those variables before they load.
 */
#include "ai_chat/config.hpp"
#include "ai_chat/ws_url.hpp"
#include "ai_chat/device_identity.hpp"
#include "ai_chat/openclaw_config.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace {

// Builds balanced brackets, for example "[[]]" for a depth of 2, to reach the reader's nesting
// limit with valid JSON.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Drops the file type bits from st_mode, so that folders and files compare with plain permission
// values.
mode_t mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// One document for the reader, with the check to run on the configuration that comes out of it.
struct ReadCase {
    char const* name;
    std::string text;
    // Null: the text must be rejected.
    std::function<void(AiChatConfig const&)> check;
};

}

// Unknown keys are ignored, even when repeated, but a known key that is repeated, null where null
// is not allowed, or of the wrong type rejects the whole document.
TEST(AiChatConfigReader, accepts_and_rejects_documents_by_the_file_rules)
{
    auto const defaults = AiChatConfig::defaults();
    // Captures by reference, which is fine because the table holding the copies does not outlive
    // this test body.
    auto is_defaults = [&](AiChatConfig const& config) { EXPECT_EQ(config, defaults); };
    std::vector<ReadCase> cases {
        { "empty object", "{}", is_defaults },
        { "trailing white space", "{} \n\t ", is_defaults },
        { "only the provider", R"({"provider":"codex"})",
            [&](AiChatConfig const& config) {
                EXPECT_EQ(config.provider, AiProvider::Codex);
                // Providers that the document does not mention keep their full defaults, including
                // any default endpoint.
                EXPECT_EQ(config.providers, defaults.providers);
            } },
        { "a present entry takes field defaults", R"({"provider":"codex","codex":{"externalBinary":"/opt/codex"}})",
            [](AiChatConfig const& config) {
                // A present entry is built from the field defaults, so naming only the binary
                // still gives a mode, no token and the flag set to true.
                auto const& codex = config.at(AiProvider::Codex);
                EXPECT_EQ(codex.external_binary, "/opt/codex");
                EXPECT_EQ(codex.runtime_mode, RuntimeMode::ExternalBinary);
                EXPECT_FALSE(codex.token);
                EXPECT_TRUE(codex.disable_tool_skill_calls);
            } },
        { "a present runtime entry has no default endpoint", R"({"hermes":{"runtime_mode":"bundled"}})",
            [](AiChatConfig const& config) {
                // The entry equals an empty one: once it is present, the provider's default
                // endpoint is no longer filled in by the reader. The key is spelled runtime_mode
                // and not runtimeMode, so its value has no effect.
                EXPECT_EQ(config.at(AiProvider::Hermes), ProviderConfig {});
            } },
        { "camelCase provider key is not recognised", R"({"claudeCode":{"token":"t"}})", is_defaults },
        { "null token is none, empty token stays empty", R"({"openclaw":{"token":null},"hermes":{"token":""}})",
            [](AiChatConfig const& config) {
                // A null token and an empty one must stay distinct, since the first means that
                // none is set.
                EXPECT_FALSE(config.at(AiProvider::Openclaw).token);
                EXPECT_EQ(config.at(AiProvider::Hermes).token, "");
            } },
        { "flag false is kept", R"({"codex":{"disableToolSkillCalls":false}})",
            [](AiChatConfig const& config) { EXPECT_FALSE(config.at(AiProvider::Codex).disable_tool_skill_calls); } },
        { "repeated unknown keys are skipped", R"({"x":1,"x":{"y":2},"other":{"token":"a","token":"b"}})", is_defaults },
        { "array forms", R"(["codex",["bundled","/bin/v"]])",
            [](AiChatConfig const& config) {
                // Arrays are read by position: the provider comes first and the Vantorix entry
                // second, and within the entry the mode comes before the binary. Positions left
                // out at the end take their defaults, so the endpoint is none.
                EXPECT_EQ(config.provider, AiProvider::Codex);
                EXPECT_EQ(config.at(AiProvider::Vantorix).runtime_mode, RuntimeMode::Bundled);
                EXPECT_EQ(config.at(AiProvider::Vantorix).external_binary, "/bin/v");
                EXPECT_FALSE(config.at(AiProvider::Vantorix).endpoint);
            } },
        { "nesting within the limit", R"({"x":)" + nested_arrays(100) + "}", is_defaults },
        { "unknown mode", R"({"vantorix":{"runtimeMode":"weird"},"codex":{"externalBinary":"/x"}})", nullptr },
        { "unknown provider id", R"({"provider":"claude"})", nullptr },
        { "null provider", R"({"provider":null})", nullptr },
        { "null provider entry", R"({"openclaw":null})", nullptr },
        { "null flag", R"({"codex":{"disableToolSkillCalls":null}})", nullptr },
        { "text flag", R"({"codex":{"disableToolSkillCalls":"yes"}})", nullptr },
        { "number as path", R"({"codex":{"externalBinary":5}})", nullptr },
        { "repeated provider", R"({"provider":"codex","provider":"opencode"})", nullptr },
        { "repeated provider entry", R"({"codex":{},"codex":{}})", nullptr },
        { "repeated key inside an entry", R"({"vantorix":{"token":"a","token":"b"}})", nullptr },
        { "second value", "{} {}", nullptr },
        { "trailing text", "{} x", nullptr },
        { "not JSON", "provider: codex", nullptr },
        { "not an object", "42", nullptr },
        { "too many array values", R"(["codex",{},{},{},{},{},{},{},{}])", nullptr },
        { "nesting beyond the limit", R"({"x":)" + nested_arrays(200) + "}", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = read_ai_chat_config(c.text);
        // A row without a check ends here, because calling an empty std::function would throw.
        if (!c.check) {
            EXPECT_FALSE(config.ok());
            continue;
        }
        // The value may be read only after a success, so this assertion has to stop the test
        // before the dereference below.
        ASSERT_TRUE(config.ok()) << config.error();
        c.check(*config);
    }
}

// Compares literal text, so a change in key order, indentation or the writing of absent values
// shows up here even if the reader would still accept the file.
TEST(AiChatConfigWriter, writes_every_key_in_order_indented_with_null_for_absent)
{
    auto config = AiChatConfig::defaults();
    config.provider = AiProvider::ClaudeCode;
    config.at(AiProvider::ClaudeCode).external_binary = "/usr/bin/claude";
    auto text = write_ai_chat_config(config);
    EXPECT_TRUE(text.starts_with("{\n  \"provider\": \"claude_code\",\n  \"vantorix\": {\n    \"runtimeMode\": \"external_binary\",\n"
                                 "    \"externalBinary\": null,\n    \"endpoint\": \"ws://127.0.0.1:18790/tavi/ws\",\n    \"token\": null,\n"
                                 "    \"disableToolSkillCalls\": true\n  },\n  \"openclaw\": {"))
        << text;
    EXPECT_NE(text.find("\"claude_code\": {\n    \"runtimeMode\": \"external_binary\",\n    \"externalBinary\": \"/usr/bin/claude\",\n"
                        "    \"endpoint\": null,"),
        std::string::npos);
    // The text ends with the closing brace and no newline.
    EXPECT_TRUE(text.ends_with("\n  }\n}"));
    // Reading the written text back must give an equal configuration, so nothing is lost between
    // writer and reader.
    auto again = read_ai_chat_config(text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, config);
}

// The two loads must run in this order: the first finds no file and creates it, and the second
// reads what the first has written.
TEST(AiChatConfigFile, first_load_writes_the_defaults_privately_and_the_next_load_normalises)
{
    TempDir home;
    // Port 18790 differs from the built-in 18789, so the endpoint shows whether this file was
    // consulted.
    auto openclaw = home.path() / "openclaw.json";
    ASSERT_TRUE(write_file_atomically(openclaw, R"({"gateway":{"port":18790}})").ok());
    ScopedEnv env("OPENCLAW_CONFIG", openclaw.string());
    auto data = home.path() / "data";

    auto first = load_config_from(data);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->config, AiChatConfig::defaults());
    // The first load returns the plain defaults, so the port from the OpenClaw file is not applied
    // yet.
    EXPECT_EQ(first->config.at(AiProvider::Openclaw).endpoint, "ws://127.0.0.1:18789");
    auto path = data / "ai-chat-config.json";
    EXPECT_EQ(*read_file(path), write_ai_chat_config(AiChatConfig::defaults()));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);

    auto second = load_config_from(data);
    ASSERT_TRUE(second.ok());
    // The stored file still holds 18789. Normalising an existing file replaces that endpoint with
    // the one from the OpenClaw file.
    EXPECT_EQ(second->config.at(AiProvider::Openclaw).endpoint, "ws://127.0.0.1:18790");
}

TEST(AiChatConfigFile, load_normalises_without_writing_back)
{
    TempDir dir;
    // Points to a file that does not exist, so that an OpenClaw configuration on the machine
    // running the test cannot affect the result.
    ScopedEnv env("OPENCLAW_CONFIG", (dir.path() / "missing.json").string());
    auto path = dir.path() / "ai-chat-config.json";
    std::string const text = R"({"provider":"codex",
        "hermes":{"runtimeMode":"external_endpoint","endpoint":"ws://10.0.0.2:1/api/ws","token":"h"},
        "openclaw":{"token":"o"},
        "codex":{"externalBinary":" /opt/codex ","endpoint":"ws://x","token":"c","disableToolSkillCalls":false}})";
    ASSERT_TRUE(write_file_atomically(path, text).ok());

    auto loaded = load_config_from(dir.path());
    ASSERT_TRUE(loaded.ok());
    auto const& config = loaded->config;
    EXPECT_FALSE(loaded->rejected);
    EXPECT_EQ(config.provider, AiProvider::Codex);
    // The stored mode external_endpoint and the remote address are both replaced, by
    // external_binary and the local default, but the token is kept.
    EXPECT_EQ(config.at(AiProvider::Hermes).runtime_mode, RuntimeMode::ExternalBinary);
    EXPECT_EQ(config.at(AiProvider::Hermes).endpoint, "ws://127.0.0.1:43112/api/ws");
    EXPECT_EQ(config.at(AiProvider::Hermes).token, "h");
    EXPECT_EQ(config.at(AiProvider::Openclaw).token, "o");
    // Normalising does not trim the path, so the spaces around it survive.
    EXPECT_EQ(config.at(AiProvider::Codex).external_binary, " /opt/codex ");
    // Codex loses its stored endpoint and token, while the flag set to false is a choice that must
    // be kept.
    EXPECT_FALSE(config.at(AiProvider::Codex).endpoint);
    EXPECT_FALSE(config.at(AiProvider::Codex).token);
    EXPECT_FALSE(config.at(AiProvider::Codex).disable_tool_skill_calls);
    // The changes exist only in memory: the file keeps its text byte for byte.
    EXPECT_EQ(*read_file(path), text);
}

TEST(AiChatConfigFile, rejected_file_gives_defaults_and_stays_untouched)
{
    TempDir dir;
    auto path = dir.path() / "ai-chat-config.json";
    // The id "claude" is not known, the valid one being "claude_code". That one value rejects the
    // document, so the token beside it is not used either.
    std::string const text = R"({"provider":"claude","codex":{"token":"secret"}})";
    ASSERT_TRUE(write_file_atomically(path, text).ok());
    auto loaded = load_config_from(dir.path());
    // A rejected document is still a successful load. The flag is what tells the caller that the
    // defaults do not come from the file.
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->rejected);
    EXPECT_EQ(loaded->config, AiChatConfig::defaults());
    EXPECT_EQ(*read_file(path), text);
}

// Text that cannot be decoded is a read error, unlike text that decodes but breaks the rules:
// there are no defaults to fall back on and no rejected flag.
TEST(AiChatConfigFile, text_that_is_not_utf8_fails_every_load)
{
    TempDir dir;
    // The byte 0xFF does not occur in valid UTF-8, so the decoding fails before any JSON is
    // parsed.
    ASSERT_TRUE(write_file_atomically(dir.path() / "ai-chat-config.json", "{\"provider\":\"\xff\"}").ok());
    auto loaded = load_config_from(dir.path());
    ASSERT_FALSE(loaded.ok());
    // The system's text alone, as for any other read error.
    EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");
}

// The modes are loosened after the file is written, so only the load itself can bring them back to
// 0600 and 0700. The content must not change on the way.
TEST(AiChatConfigFile, a_file_others_may_read_is_made_private_when_it_is_read)
{
    TempDir dir;
    auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    auto path = data / "ai-chat-config.json";
    std::string const text = R"({"openclaw":{"token":"secret"}})";
    ASSERT_TRUE(write_file_atomically(path, text).ok());
    ::chmod(path.c_str(), 0644);
    ::chmod(data.c_str(), 0755);
    auto loaded = load_config_from(data);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->config.at(AiProvider::Openclaw).token, "secret");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(*read_file(path), text);
}

TEST(AiChatConfigFile, openclaw_port_comes_from_whole_numbers_in_range_only)
{
    // The port is kept as raw JSON text, so a row can hold a fraction or a quoted number as well
    // as an integer.
    struct Case {
        char const* port_json;
        char const* endpoint;
    };
    // The first row is the only usable port. 65536 is one above the largest port, and 0, a
    // negative number, a fraction and a string also lead to the default 18789.
    Case const cases[] = {
        { "18790", "ws://127.0.0.1:18790" },
        { "0", "ws://127.0.0.1:18789" },
        { "65536", "ws://127.0.0.1:18789" },
        { "-1", "ws://127.0.0.1:18789" },
        { "18790.5", "ws://127.0.0.1:18789" },
        { "\"18790\"", "ws://127.0.0.1:18789" },
    };
    TempDir dir;
    auto file = dir.path() / "openclaw.json";
    ScopedEnv env("OPENCLAW_CONFIG", file.string());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.port_json);
        // The same file is rewritten in each round, so the port has to be read again on each call
        // and must not be remembered.
        ASSERT_TRUE(write_file_atomically(file, std::string(R"({"gateway":{"port":)") + c.port_json + "}}").ok());
        EXPECT_EQ(default_ws_url(AiProvider::Openclaw), c.endpoint);
    }
    // A file that is not JSON gives the default port and no error.
    ASSERT_TRUE(write_file_atomically(file, "not json").ok());
    EXPECT_EQ(default_ws_url(AiProvider::Openclaw), "ws://127.0.0.1:18789");
}

TEST(AiChatConfigFile, openclaw_file_location_follows_the_environment)
{
    // In this table nullopt stands for a variable that is not set, and an empty string for one
    // that is set to nothing.
    struct Case {
        std::optional<std::string> config, config_path, state_dir, home;
        std::optional<std::filesystem::path> expected;
    };
    // The order is OPENCLAW_CONFIG, OPENCLAW_CONFIG_PATH, OPENCLAW_STATE_DIR, then HOME, and an
    // empty value is passed over like a missing one. In the second row the empty first variable is
    // skipped and "~" is expanded from HOME, giving /home/u/cfg/oc.json. With none of them set
    // there is no path at all.
    Case const cases[] = {
        { "/etc/oc.json", "/x/ignored.json", "/y", "/home/u", "/etc/oc.json" },
        { "", "~/cfg/oc.json", "/y", "/home/u", "/home/u/cfg/oc.json" },
        { std::nullopt, std::nullopt, "/var/oc", "/home/u", "/var/oc/openclaw.json" },
        { "", "", "", "/home/u", "/home/u/.openclaw/openclaw.json" },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        // All four variables are covered in each round, so the row alone decides the result. The
        // guards are named objects because a temporary would be gone before the call.
        ScopedEnv config("OPENCLAW_CONFIG", c.config);
        ScopedEnv config_path("OPENCLAW_CONFIG_PATH", c.config_path);
        ScopedEnv state_dir("OPENCLAW_STATE_DIR", c.state_dir);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(openclaw_config_path(), c.expected);
    }
}

TEST(AiChatConfigEndpoints, ws_url_port_reads_the_host_part_only)
{
    struct Case {
        char const* url;
        std::optional<std::uint16_t> port;
    };
    // Only what the connection itself accepts has a port.
    Case const cases[] = {
        { "ws://127.0.0.1:18789", 18789 },
        { "wss://[::1]:43112/api/ws", 43112 },
        { "WS://127.0.0.1:81", 81 },
        { "ws://127.0.0.1/x:9", std::nullopt },
        { "ws://127.0.0.1?next=h:9", std::nullopt },
        { "127.0.0.1:18790", std::nullopt },
        { "http://127.0.0.1:80/path", std::nullopt },
        { "ws://127.0.0.1:+80", std::nullopt },
        { "ws://127.0.0.1:65536", std::nullopt },
        { "ws://127.0.0.1:", std::nullopt },
        { "ws://127.0.0.1", std::nullopt },
        { "ws://127.0.0.1:-1", std::nullopt },
        { "ws://user@127.0.0.1:82", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ws_url_port(c.url), c.port);
    }
}

TEST(AiChatConfigEndpoints, configured_endpoint_falls_back_on_blank_and_keeps_stored_text)
{
    ProviderConfig config;
    config.endpoint = "  ";
    // A blank endpoint counts as not set, so the provider's default is used.
    EXPECT_EQ(configured_endpoint(AiProvider::Hermes, config), "ws://127.0.0.1:43112/api/ws");
    config.endpoint = " ws://10.1.1.1:9/api/ws ";
    // Text that is not blank comes back as stored, with its spaces and its remote host. Replacing
    // a remote Hermes address is done by the load, not here.
    EXPECT_EQ(configured_endpoint(AiProvider::Hermes, config), " ws://10.1.1.1:9/api/ws ");
    config.endpoint.reset();
    // Codex has no default endpoint, so the result is an empty string.
    EXPECT_EQ(configured_endpoint(AiProvider::Codex, config), "");
}

TEST(AiChatDeviceIdentity, reader_requires_all_keys_and_whole_versions)
{
    // The additional key shows that unknown members are tolerated in an identity document.
    std::string const good = R"({"version":1,"deviceId":"d","publicKey":"p","privateKeyPkcs8":"k","extra":true})";
    auto identity = read_openclaw_device_identity(good);
    ASSERT_TRUE(identity.ok()) << identity.error();
    EXPECT_EQ(identity->version, 1);
    EXPECT_EQ(identity->device_id, "d");
    EXPECT_EQ(identity->private_key_pkcs8, "k");

    // Each row breaks one rule: a version written as a fraction, a version out of range, a missing
    // key, a repeated key, and an id that is not a string.
    char const* rejected[] = {
        R"({"version":1.0,"deviceId":"d","publicKey":"p","privateKeyPkcs8":"k"})",
        R"({"version":300,"deviceId":"d","publicKey":"p","privateKeyPkcs8":"k"})",
        R"({"version":1,"deviceId":"d","publicKey":"p"})",
        R"({"version":1,"deviceId":"d","deviceId":"e","publicKey":"p","privateKeyPkcs8":"k"})",
        R"({"version":1,"deviceId":7,"publicKey":"p","privateKeyPkcs8":"k"})",
    };
    for (auto const* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_openclaw_device_identity(text).ok());
    }
    // The reader checks shape and not meaning: another version number and an empty device id are
    // both accepted, so a caller that cares about them must test the values itself.
    auto version_two = read_openclaw_device_identity(R"({"version":2,"deviceId":"","publicKey":"p","privateKeyPkcs8":"k"})");
    ASSERT_TRUE(version_two.ok());
    EXPECT_EQ(version_two->version, 2);
}
