/*
 * Reads settings patches from JSON, applies them to the stored configuration and builds the view
 * sent back. Reading either yields a whole typed patch or an error, so a bad field never leaves a
 * half-read patch. A change runs in a fixed order: load, apply to a copy, save, stop the runtimes
 * whose settings changed, then build the view. The registry's state is touched only inside
 * with_lock. The shapes describe the same keys that the readers and view writers use, so both
 * sides must change together.
 */
#include "ai_chat/settings.hpp"

#include "ai_chat/image.hpp"
#include "ai_chat/text.hpp"
#include "core/text.hpp"

#include <vector>

namespace mirevan::ai_chat {

namespace {

// A key's position here is also the case number in read_patch_field, its place in the array form
// and its index into the shape's kinds. Reordering the keys means reordering those as well.
constexpr auto const& patch_keys = provider_setting_keys;

// Fills the one patch member that belongs to position `field` in patch_keys. Its errors do not
// name the key; the object form adds the name in read_provider_patch.
Result<void> read_patch_field(ProviderConfigPatch& patch, std::size_t field, Json const& value)
{
    // Leaves the member unset, which apply_provider_patch takes as no change. To clear a text the
    // caller sends a blank string, not null.
    if (value.is_null())
        return {};
    switch (field) {
    case 0: {
        MIREVAN_TRY_ASSIGN(patch.runtime_mode, read_runtime_mode(value));
        return {};
    }
    case 1:
    case 2:
    case 3: {
        if (!value.is_string())
            return wrong_type(value, "a string");
        auto const& text = value.get_ref<std::string const&>();
        // Counted in bytes and before trimming: a token of 16384 bytes passes, one of 16385 is
        // refused even if the last byte is a space.
        auto const limit = field == 3 ? max_token_bytes : max_path_bytes;
        if (text.size() > limit)
            return make_error("invalid length: a text of " + std::to_string(text.size()) + " bytes, expected at most " + std::to_string(limit));
        auto& slot = field == 1 ? patch.external_binary : field == 2 ? patch.endpoint : patch.token;
        slot = text;
        return {};
    }
    case 4:
        if (!value.is_boolean())
            return wrong_type(value, "a boolean");
        patch.disable_tool_skill_calls = value.get<bool>();
        return {};
    }
    return {};
}

// Null gives an empty optional, so the provider is left alone. An empty object gives a patch with
// nothing set, which changes nothing either.
Result<std::optional<ProviderConfigPatch>> read_provider_patch(Json const& value)
{
    if (value.is_null())
        return std::optional<ProviderConfigPatch>();
    ProviderConfigPatch patch;
    if (value.is_array()) {
        // The array form is positional and must be complete, with null for what stays: [null,
        // null, null, null, true] only sets the tool switch.
        if (value.size() != patch_keys.size())
            return make_error("invalid length " + std::to_string(value.size()) + ", expected struct ProviderConfigPatch with 5 elements");
        for (std::size_t i = 0; i < patch_keys.size(); ++i)
            MIREVAN_TRY(read_patch_field(patch, i, value[i]));
        return std::optional<ProviderConfigPatch>(patch);
    }
    if (!value.is_object())
        return wrong_type(value, "struct ProviderConfigPatch");
    // Goes through the known keys, not the object's own, so unknown keys are ignored and, of
    // several bad fields, the first in patch_keys' order is reported.
    for (std::size_t i = 0; i < patch_keys.size(); ++i) {
        auto it = value.find(std::string(patch_keys[i]));
        if (it == value.end())
            continue;
        auto field = read_patch_field(patch, i, *it);
        if (!field)
            return make_error("`" + std::string(patch_keys[i]) + "`: " + field.error());
    }
    return std::optional<ProviderConfigPatch>(patch);
}

}

Result<AiProvider> read_provider_argument(Json const& value) { return read_provider_id(value); }

namespace {

// The modes are listed by hand: a new one must be added here too, or both shapes will lack its
// word.
std::vector<std::string> runtime_mode_words()
{
    std::vector<std::string> words;
    for (auto mode : { RuntimeMode::Bundled, RuntimeMode::ExternalBinary, RuntimeMode::ExternalEndpoint })
        words.emplace_back(runtime_mode_word(mode));
    return words;
}

}

ipc::ShapeRef provider_id_shape()
{
    // Built on the first call and shared afterwards; the initialisation of a local static is
    // thread-safe.
    static ipc::ShapeRef const shape = [] {
        std::vector<std::string> ids;
        for (auto provider : all_providers)
            ids.emplace_back(provider_id(provider));
        return ipc::shape::named("AiProviderId", ipc::shape::words(ids));
    }();
    return shape;
}

// The single using-declaration for text is needed because this code also uses a namespace of that
// name; inside the function text() then means the shape.
ipc::ShapeRef ai_chat_config_patch_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    static ipc::ShapeRef const shape = [] {
        // Each of a provider patch's keys, in patch_keys' order; null
        // leaves the setting as it is.
        std::vector<ipc::ShapeRef> const kinds { named("AiRuntimeMode", words(runtime_mode_words())), text(), text(), text(), boolean() };
        std::vector<ipc::ShapeField> settings;
        // Pairs each key with the kind at the same index, so kinds needs an entry for every key.
        for (std::size_t i = 0; i < patch_keys.size(); ++i)
            settings.push_back(optional(std::string(patch_keys[i]), nullable(kinds[i])));
        auto const provider_patch = named("AiProviderPatch", object(std::move(settings)));
        std::vector<ipc::ShapeField> fields { optional("provider", nullable(provider_id_shape())) };
        for (auto provider : all_providers)
            fields.push_back(optional(std::string(provider_id(provider)), nullable(provider_patch)));
        return named("AiChatConfigPatch", object(std::move(fields)));
    }();
    return shape;
}

// Must list what provider_config_view and ai_chat_config_view write. They write every key each
// time, hence required; nullable marks the three texts that may be null. The token appears only as
// hasToken.
ipc::ShapeRef ai_chat_config_view_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    static ipc::ShapeRef const shape = [] {
        std::vector<std::string> statuses;
        for (auto status : { RuntimeStatus::NotConfigured, RuntimeStatus::Resolving, RuntimeStatus::Starting, RuntimeStatus::Ready,
                 RuntimeStatus::Failed, RuntimeStatus::Stopped })
            statuses.emplace_back(runtime_status_word(status));
        auto const provider_view = named("AiProviderView",
            object({ required("runtimeMode", named("AiRuntimeMode", words(runtime_mode_words()))), required("externalBinary", nullable(text())),
                required("endpoint", nullable(text())), required("hasToken", boolean()), required("disableToolSkillCalls", boolean()),
                required("status", named("AiRuntimeStatus", words(statuses))), required("statusMessage", nullable(text())) }));
        std::vector<ipc::ShapeField> fields { required("provider", provider_id_shape()) };
        for (auto provider : all_providers)
            fields.push_back(required(std::string(provider_id(provider)), provider_view));
        return named("AiChatConfigView", object(std::move(fields)));
    }();
    return shape;
}

// In the array form element 0 is the selected provider and element i + 1 the patch of
// all_providers[i]. That form stores at i, the object form at provider_index, so the two agree as
// long as provider_index follows all_providers' order.
Result<AiChatConfigPatch> read_ai_chat_config_patch(Json const& value)
{
    AiChatConfigPatch patch;
    // Null keeps the current selection, as a missing key does in the object form.
    auto read_provider_value = [&](Json const& item) -> Result<void> {
        if (item.is_null())
            return {};
        MIREVAN_TRY_ASSIGN(auto provider, read_provider_argument(item));
        patch.provider = provider;
        return {};
    };
    if (value.is_array()) {
        if (value.size() != 1 + all_providers.size())
            return make_error("invalid length " + std::to_string(value.size()) + ", expected struct AiChatConfigPatch with 8 elements");
        MIREVAN_TRY(read_provider_value(value[0]));
        for (std::size_t i = 0; i < all_providers.size(); ++i) {
            auto entry = read_provider_patch(value[i + 1]);
            if (!entry)
                return make_error(std::string(provider_id(all_providers[i])) + ": " + entry.error());
            patch.providers[i] = std::move(entry).value();
        }
        return patch;
    }
    if (!value.is_object())
        return wrong_type(value, "struct AiChatConfigPatch");
    if (auto it = value.find("provider"); it != value.end()) {
        auto provider = read_provider_value(*it);
        if (!provider)
            return make_error("`provider`: " + provider.error());
    }
    for (auto provider : all_providers) {
        auto const key = std::string(provider_id(provider));
        auto it = value.find(key);
        if (it == value.end())
            continue;
        auto entry = read_provider_patch(*it);
        // Prefixes nest, so an error reads as the provider's key, then the setting's key, then the
        // cause.
        if (!entry)
            return make_error("`" + key + "`: " + entry.error());
        patch.providers[provider_index(provider)] = std::move(entry).value();
    }
    return patch;
}

void apply_provider_patch(ProviderConfig& config, ProviderConfigPatch const& patch)
{
    if (patch.runtime_mode)
        config.runtime_mode = *patch.runtime_mode;
    // An unset member keeps the stored text, while a given one replaces it: " abc " is stored as
    // "abc", and "   " becomes nullopt and removes the setting.
    if (patch.external_binary)
        config.external_binary = optional_trimmed(patch.external_binary);
    if (patch.endpoint)
        config.endpoint = optional_trimmed(patch.endpoint);
    if (patch.token)
        config.token = optional_trimmed(patch.token);
    if (patch.disable_tool_skill_calls)
        config.disable_tool_skill_calls = *patch.disable_tool_skill_calls;
}

Json provider_config_view(ProviderConfig const& config, std::optional<RuntimeStatus> status, std::optional<std::string> const& message)
{
    Json view = Json::object();
    view["runtimeMode"] = runtime_mode_word(config.runtime_mode);
    view["externalBinary"] = optional_text_json(config.external_binary);
    view["endpoint"] = optional_text_json(config.endpoint);
    // A token of white space counts as none; the token's text itself is not put in the view.
    view["hasToken"] = config.token.has_value() && !text::is_blank(*config.token);
    view["disableToolSkillCalls"] = config.disable_tool_skill_calls;
    // Without a status the provider shows as NotConfigured with a null message, whatever `message`
    // holds.
    view["status"] = runtime_status_word(status.value_or(RuntimeStatus::NotConfigured));
    view["statusMessage"] = status ? optional_text_json(message) : Json(nullptr);
    return view;
}

// Does not lock by itself: the caller must hold the registry's lock while `registry` is read, as
// get_ai_chat_config and set_ai_chat_config do.
Json ai_chat_config_view(AiChatConfig const& config, AiRuntimeRegistry::State const& registry)
{
    Json view = Json::object();
    view["provider"] = provider_id(config.provider);
    for (auto provider : all_providers) {
        std::optional<RuntimeStatus> status;
        std::optional<std::string> message;
        if (is_runtime_provider(provider)) {
            if (auto it = registry.runtimes.find(provider); it != registry.runtimes.end()) {
                status = it->second.status;
                message = it->second.message;
            }
        }
        view[std::string(provider_id(provider))] = provider_config_view(config.at(provider), status, message);
    }
    return view;
}

Result<Json> get_ai_chat_config(AppHandle& app)
{
    // Loaded before the lock is taken, so the lock covers only the building of the view.
    MIREVAN_TRY_ASSIGN(auto config, load_config(app));
    auto const& registry = app.services().get<ai_chat::AiRuntimeRegistry>();
    return registry->with_lock([&](AiRuntimeRegistry::State& state) { return ai_chat_config_view(config, state); });
}

// Saves before it stops anything: when loading or saving fails, the call returns with all runtimes
// left as they were.
Result<Json> set_ai_chat_config(AppHandle& app, AiChatConfigPatch const& patch)
{
    MIREVAN_TRY_ASSIGN(auto loaded, load_config_from(app.data_dir()));
    auto const& before = loaded.config;
    // A copy, because `before` refers into `loaded` and both versions are compared further down.
    auto after = before;
    if (patch.provider)
        after.provider = *patch.provider;
    for (auto provider : all_providers) {
        if (auto const& provider_patch = patch.providers[provider_index(provider)])
            apply_provider_patch(after.at(provider), *provider_patch);
    }

    // Has to come before save_config writes the new settings; if it fails, nothing is saved.
    if (loaded.rejected)
        MIREVAN_TRY(keep_rejected_config_aside(app.data_dir()));
    MIREVAN_TRY(save_config(app, after));

    // The keys read the runtimes' own files; that happens before the lock.
    std::array<bool, 7> stop {};
    // Decided for every provider, selected or not. Switching from A to B with no other change
    // marks only A; a changed runtime_config_key marks a provider even when it is not selected.
    for (auto provider : all_providers) {
        bool const lost_selection = before.provider != after.provider && provider == before.provider;
        stop[provider_index(provider)]
            = lost_selection || runtime_config_key(provider, before.at(provider)) != runtime_config_key(provider, after.at(provider));
    }

    auto const& registry = app.services().get<ai_chat::AiRuntimeRegistry>();
    // Stopped in the background, and noted in the entry: the next start
    // waits for the port to be free.
    MIREVAN_TRY(registry->with_lock([&](AiRuntimeRegistry::State& state) {
        for (auto provider : all_providers) {
            if (!stop[provider_index(provider)])
                continue;
            auto it = state.runtimes.find(provider);
            if (it == state.runtimes.end())
                continue;
            auto& entry = it->second;
            // Earlier stops are taken out first, then joined by the new one, if there is one, and
            // sorted below.
            auto running = std::move(entry.stopping);
            if (auto child = stop_entry(entry))
                running.push_back(stop_runtime_process_detached(std::move(*child)));
            for (auto& stop : running) {
                // Polls with a zero wait, so the lock is not held for a process to end. Finished
                // stops are dropped, which keeps the list from growing with each change.
                if (stop.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    entry.stopping.push_back(std::move(stop));
            }
        }
    }));

    // Locks anew, so the view shows the states after the stops, along with anything that changed
    // between the two locks.
    return registry->with_lock([&](AiRuntimeRegistry::State& state) { return ai_chat_config_view(after, state); });
}

}
