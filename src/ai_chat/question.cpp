#include "ai_chat/question.hpp"

#include "ai_chat/registry.hpp"

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

Json ai_chat_reply_json(AiProvider provider, std::string const& answer)
{
    Json reply = Json::object();
    reply["provider"] = provider_id(provider);
    reply["answer"] = answer;
    return reply;
}

Json ai_chat_token_event_json(std::string const& request_id, AiProvider provider, bool begin, std::string const& delta, bool done)
{
    Json event = Json::object();
    event["requestId"] = request_id;
    event["provider"] = provider_id(provider);
    event["begin"] = begin;
    event["delta"] = delta;
    event["done"] = done;
    return event;
}

Result<std::string> ask_configured_provider(AppHandle& app, AiProvider provider, ProviderConfig const& config, fs::path const& state_dir,
    std::string const& prompt, std::optional<AiChatImage> const& image, OnDelta const& on_delta)
{
    if (is_cli_provider(provider)) {
        auto const& limits = app.services().cli_run_limits;
        return ask_cli_provider(provider, config, state_dir, prompt, image, on_delta, limits ? *limits : CliRunLimits {});
    }
    auto const& registry = app.services().ai_runtimes;
    auto client = registry->runtime_client();
    if (!client)
        return make_error(runtime_not_available_text(provider));
    MIREVAN_TRY_ASSIGN(auto endpoint, ensure_runtime_endpoint(*registry, provider, config));
    return client->ask_selected_provider(endpoint, provider, config, state_dir, prompt, image, on_delta);
}

Result<Json> ask_question(AppHandle& app, QuestionArgs const& args)
{
    MIREVAN_TRY_ASSIGN(auto settings, load_config(app));
    // The provider of this call, whatever happens to the settings later.
    auto const provider = settings.provider;
    auto const state_dir = ai_state_dir(app.data_dir());
    MIREVAN_TRY_ASSIGN(auto image, ai_chat_image(args.image_data_url, args.image_path, screenshots_dir(state_dir)));
    auto const prompt = build_prompt(args.message, image);

    OnDelta on_delta;
    if (args.request_id) {
        // The events go to every window; each listener keeps its own
        // request id's events. emit() never fails the question.
        app.emit(token_event_name, ai_chat_token_event_json(*args.request_id, provider, true, {}, false));
        on_delta = [&app, request_id = *args.request_id, provider](std::string delta) {
            app.emit(token_event_name, ai_chat_token_event_json(request_id, provider, false, delta, false));
        };
    }

    MIREVAN_TRY_ASSIGN(auto answer, ask_configured_provider(app, provider, settings.at(provider), state_dir, prompt, image, on_delta));
    if (args.request_id)
        app.emit(token_event_name, ai_chat_token_event_json(*args.request_id, provider, false, {}, true));
    return ai_chat_reply_json(provider, answer);
}

}
