/*
 * Turns the text of the settings file into an AiChatConfig and back, and loads and saves that
 * file. Reading is strict: the first bad value rejects the whole text, and the loader then hands
 * out the defaults with a flag while leaving the file alone. A text that passes goes through
 * normalise_config, which overwrites runtime modes and endpoints whatever the file says. Nothing
 * is cached, so each load reads the disk again, including OpenClaw's own settings for its port.
 * Saving secures the folder first and then replaces the file in one step.
 */
#include "ai_chat/config.hpp"

#include "ai_chat/openclaw_config.hpp"
#include "core/files.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

#include <cstdio>
#include <cstdlib>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

// A key's position here is the field number that read_provider_field switches on, so the list and
// the switch must change together.
constexpr auto const& provider_keys = provider_setting_keys;

// Null and a missing key both end as no text, while an empty string stays a present, empty text.
Result<std::optional<std::string>> read_optional_text(Json const& value)
{
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return wrong_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

// Sets one field by its position in provider_keys, which lets the object form and the array form
// share the same type checks. Both callers keep the number below 5; a higher one would be ignored
// without an error.
Result<void> read_provider_field(ProviderConfig& config, std::size_t field, Json const& value)
{
    switch (field) {
    case 0: {
        MIREVAN_TRY_ASSIGN(config.runtime_mode, read_runtime_mode(value));
        return {};
    }
    case 1: {
        MIREVAN_TRY_ASSIGN(config.external_binary, read_optional_text(value));
        return {};
    }
    case 2: {
        MIREVAN_TRY_ASSIGN(config.endpoint, read_optional_text(value));
        return {};
    }
    case 3: {
        MIREVAN_TRY_ASSIGN(config.token, read_optional_text(value));
        return {};
    }
    case 4:
        if (!value.is_boolean())
            return wrong_type(value, "a boolean");
        config.disable_tool_skill_calls = value.get<bool>();
        return {};
    }
    return {};
}

// The pointer is where this value sits in the document and serves only to look up repeated keys.
// Fields that are not given keep ProviderConfig's own defaults, not those of
// AiChatConfig::defaults(): an entry of {} for Hermes comes back without an endpoint, and
// normalise_config fills it in later.
Result<ProviderConfig> read_provider_config(StrictJsonDocument const& document, Json const& value, std::string const& pointer)
{
    ProviderConfig config;
    if (value.is_array()) {
        // A shorter array is accepted and sets just the leading fields: two values give the mode
        // and the binary. Six values are an error.
        if (value.size() > provider_keys.size())
            return make_error("invalid length " + std::to_string(value.size()) + ", expected at most 5 provider settings");
        for (std::size_t i = 0; i < value.size(); ++i)
            MIREVAN_TRY(read_provider_field(config, i, value[i]));
        return config;
    }
    if (!value.is_object())
        return wrong_type(value, "provider settings");
    for (std::size_t i = 0; i < provider_keys.size(); ++i) {
        auto const key = std::string(provider_keys[i]);
        auto it = value.find(key);
        if (it == value.end())
            continue;
        // The parsed object holds one value for a key, so a repeat can only be learned from the
        // document. Only known keys are asked about, which is why a repeated unknown key passes.
        if (document.is_repeated(pointer, key))
            return make_error(duplicate_field_text(key));
        auto field = read_provider_field(config, i, *it);
        if (!field)
            return make_error("`" + key + "`: " + field.error());
    }
    return config;
}


// Absent texts are written as null, which read_optional_text turns back into none, so a written
// config reads back equal. The key names must match provider_keys.
Json provider_config_json(ProviderConfig const& config)
{
    Json object = Json::object();
    object["runtimeMode"] = runtime_mode_word(config.runtime_mode);
    object["externalBinary"] = optional_text_json(config.external_binary);
    object["endpoint"] = optional_text_json(config.endpoint);
    object["token"] = optional_text_json(config.token);
    object["disableToolSkillCalls"] = config.disable_tool_skill_calls;
    return object;
}

// Reads OpenClaw's settings on each call, so a changed port is picked up without a restart; 18789
// stands in when they name no port.
std::uint16_t openclaw_gateway_port()
{
    return load_openclaw_gateway_settings().port.value_or(18789);
}

}

Error wrong_type(Json const& value, std::string_view expected)
{
    return make_error("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

namespace {

// One word of a fixed list, written exactly.
template<typename T>
Result<T> read_word(Json const& value, std::string_view expected, std::optional<T> (*parse)(std::string_view), std::string_view choices)
{
    if (!value.is_string())
        return wrong_type(value, expected);
    // The parser gives none for a word outside the list, and the error then quotes the word
    // together with the accepted choices.
    auto word = parse(value.get_ref<std::string const&>());
    if (!word)
        return make_error("unknown variant `" + value.get<std::string>() + "`, expected one of " + std::string(choices));
    return *word;
}

}

Result<RuntimeMode> read_runtime_mode(Json const& value) { return read_word(value, "a runtime mode", parse_runtime_mode, runtime_mode_list_text()); }

Result<AiProvider> read_provider_id(Json const& value) { return read_word(value, "a provider id", parse_provider_id, provider_id_list_text()); }

Json optional_text_json(std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); }

AiChatConfig AiChatConfig::defaults()
{
    AiChatConfig config;
    config.at(AiProvider::Vantorix).endpoint = "ws://127.0.0.1:18790/tavi/ws";
    // The fixed port, whatever OpenClaw's own file says.
    config.at(AiProvider::Openclaw).endpoint = "ws://127.0.0.1:18789";
    config.at(AiProvider::Hermes).endpoint = "ws://127.0.0.1:43112/api/ws";
    return config;
}

// Starts from the defaults and replaces a provider's entry as a whole when the text has one, so
// providers left out keep their default endpoint.
Result<AiChatConfig> read_ai_chat_config(std::string_view text)
{
    MIREVAN_TRY_ASSIGN(auto document, parse_strict_json(text));
    auto const& root = document.value;
    auto config = AiChatConfig::defaults();

    if (root.is_array()) {
        if (root.size() > 1 + all_providers.size())
            return make_error("invalid length " + std::to_string(root.size()) + ", expected at most 8 values");
        // Element 0 is the selected provider and element i belongs to all_providers[i - 1]: the
        // value at index 3 fills all_providers[2] and has the pointer "/3". Reordering
        // all_providers would change the meaning of files in array form.
        for (std::size_t i = 0; i < root.size(); ++i) {
            if (i == 0) {
                MIREVAN_TRY_ASSIGN(config.provider, read_provider_id(root[0]));
                continue;
            }
            auto provider = all_providers[i - 1];
            auto entry = read_provider_config(document, root[i], "/" + std::to_string(i));
            if (!entry)
                return make_error(std::string(provider_id(provider)) + ": " + entry.error());
            config.at(provider) = std::move(entry).value();
        }
        return config;
    }
    if (!root.is_object())
        return wrong_type(root, "AI chat settings");

    // Without this key the default selection, Vantorix, stays.
    if (auto it = root.find("provider"); it != root.end()) {
        if (document.is_repeated("", "provider"))
            return make_error(duplicate_field_text("provider"));
        auto provider = read_provider_id(*it);
        if (!provider)
            return make_error("`provider`: " + provider.error());
        config.provider = *provider;
    }
    for (auto provider : all_providers) {
        auto const key = std::string(provider_id(provider));
        auto it = root.find(key);
        if (it == root.end())
            continue;
        if (document.is_repeated("", key))
            return make_error(duplicate_field_text(key));
        auto const pointer = json_pointer_child("", key);
        auto entry = read_provider_config(document, *it, pointer);
        if (!entry)
            return make_error("`" + key + "`: " + entry.error());
        config.at(provider) = std::move(entry).value();
    }
    return config;
}

std::string write_ai_chat_config(AiChatConfig const& config)
{
    Json object = Json::object();
    object["provider"] = provider_id(config.provider);
    for (auto provider : all_providers)
        object[std::string(provider_id(provider))] = provider_config_json(config.at(provider));
    return dump_json_pretty(object);
}

// Endpoints stored for the three runtimes do not survive a load: they are replaced by the current
// defaults, with OpenClaw's port taken from its own settings. Tokens of the runtimes, binaries and
// the tool switch are kept.
AiChatConfig normalise_config(AiChatConfig config)
{
    for (auto& entry : config.providers)
        entry.runtime_mode = RuntimeMode::ExternalBinary;
    config.at(AiProvider::Vantorix).endpoint = default_ws_url(AiProvider::Vantorix);
    config.at(AiProvider::Openclaw).endpoint = default_ws_url(AiProvider::Openclaw);
    config.at(AiProvider::Hermes).endpoint = default_ws_url(AiProvider::Hermes);
    for (auto provider : all_providers) {
        if (!is_cli_provider(provider))
            continue;
        config.at(provider).endpoint.reset();
        config.at(provider).token.reset();
    }
    return config;
}

fs::path config_path(AppHandle& app) { return app.data_dir() / config_file_name; }

Result<LoadedConfig> load_config_from(fs::path const& data_dir)
{
    auto const path = data_dir / config_file_name;
    std::error_code ec;
    // The defaults returned here skip normalise_config, so this first load has OpenClaw at the
    // fixed port 18789, while later loads use the port OpenClaw is configured with. If they cannot
    // be saved, the load fails.
    if (!fs::is_regular_file(path, ec)) {
        auto defaults = AiChatConfig::defaults();
        MIREVAN_TRY(save_config_to(data_dir, defaults));
        return LoadedConfig { defaults, false };
    }
    // The file holds tokens: one that others may read is tightened now,
    // not only at the next save. A failure (a file of another owner) warns.
    if (auto guarded = ensure_private_directory(data_dir); !guarded)
        std::fprintf(stderr, "warning: %s\n", guarded.error().c_str());
    if (auto guarded = ensure_private_file(path); !guarded)
        std::fprintf(stderr, "warning: %s\n", guarded.error().c_str());
    MIREVAN_TRY_ASSIGN(auto text, read_text_file(path));
    // The reason for a rejection is dropped here; the caller only gets the flag, and the file
    // still holds the user's text until something saves over it.
    auto config = read_ai_chat_config(text);
    if (!config)
        return LoadedConfig { AiChatConfig::defaults(), true };
    return LoadedConfig { normalise_config(std::move(config).value()), false };
}

Result<void> save_config_to(fs::path const& data_dir, AiChatConfig const& config)
{
    // The folder is closed to others before the file with the tokens is written into it.
    MIREVAN_TRY(ensure_private_directory(data_dir));
    return write_file_atomically(data_dir / config_file_name, write_ai_chat_config(config), FileMode::Private);
}

// Drops the rejected flag, so a caller that must tell a rejected file from real defaults has to
// use load_config_from.
Result<AiChatConfig> load_config(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto loaded, load_config_from(app.data_dir()));
    return std::move(loaded.config);
}

Result<void> save_config(AppHandle& app, AiChatConfig const& config) { return save_config_to(app.data_dir(), config); }

// Copies and does not move, so the source stays in place until a save replaces it. It has to run
// before that save, and an error means that no copy was made.
Result<void> keep_rejected_config_aside(fs::path const& data_dir)
{
    auto const source = data_dir / config_file_name;
    MIREVAN_TRY_ASSIGN(auto text, read_file(source));
    // Numbered copies: a second rejected file never replaces the first
    // (which may hold the only copy of a token).
    MIREVAN_TRY_ASSIGN(auto target, keep_copy(data_dir, rejected_config_file_name, text, FileMode::Private));
    std::fprintf(stderr, "warning: %s could not be read as AI chat settings; the defaults replace it and the old file is kept as %s\n",
        path_text(source).c_str(), path_text(target).c_str());
    return {};
}

std::string default_ws_url(AiProvider provider)
{
    switch (provider) {
    case AiProvider::Vantorix:
        return "ws://127.0.0.1:18790/tavi/ws";
    case AiProvider::Openclaw:
        return "ws://127.0.0.1:" + std::to_string(openclaw_gateway_port());
    case AiProvider::Hermes:
        return "ws://127.0.0.1:43112/api/ws";
    default:
        return {};
    }
}

std::string configured_endpoint(AiProvider provider, ProviderConfig const& config)
{
    // A blank endpoint counts as none, but one with spaces around it is returned untrimmed.
    if (config.endpoint && !text::is_blank(*config.endpoint))
        return *config.endpoint;
    return default_ws_url(provider);
}

// A variable set to an empty text is treated like an unset one. The value is copied because a
// later change of the environment may invalidate the pointer getenv returns.
std::optional<std::string> environment_value(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}
