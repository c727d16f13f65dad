#include "ai_chat/question.hpp"

#include "ai_chat/registry.hpp"
#include "core/paths.hpp"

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

namespace {

// The runtime's state as the registry holds it, in the words of the
// settings view.
std::optional<Json> runtime_status_event(AiRuntimeRegistry& registry, AiProvider provider)
{
    auto event = registry.with_lock([&](AiRuntimeRegistry::State& state) {
        Json payload = Json::object();
        payload["provider"] = provider_id(provider);
        auto it = state.runtimes.find(provider);
        auto const status = it == state.runtimes.end() ? RuntimeStatus::NotConfigured : it->second.status;
        payload["status"] = runtime_status_word(status);
        payload["statusMessage"] = it != state.runtimes.end() && it->second.message ? Json(*it->second.message) : Json(nullptr);
        return payload;
    });
    if (!event)
        return std::nullopt;
    return std::move(*event);
}

bool is_starting(Json const& event) { return event["status"] == runtime_status_word(RuntimeStatus::Starting); }

}

Task<Result<std::string>> ask_configured_provider(AppHandle& app, AiProvider provider, ProviderConfig config, fs::path state_dir,
    std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta)
{
    if (is_cli_provider(provider)) {
        CliRunLimits limits;
        if (auto const configured = app.services().get<CliRunLimits const>())
            limits = *configured;
        co_return co_await ask_cli_provider(provider, std::move(config), std::move(state_dir), std::move(prompt), std::move(image),
            std::move(on_delta), limits);
    }
    auto registry = app.services().get<AiRuntimeRegistry>();
    auto client = registry->runtime_client();
    if (!client)
        co_return make_error(runtime_not_available_text(provider));
    // Starting or stopping a runtime process may take a moment: not on the
    // event loop.
    std::function<Result<RuntimeEndpoint>()> ensure = [registry, provider, config] { return ensure_runtime_endpoint(*registry, provider, config); };
    auto endpoint = co_await offload<RuntimeEndpoint>(std::move(ensure));
    if (!endpoint)
        co_return make_error(endpoint.error());
    if (runtime_waits_for_start(provider) && endpoint->launched_at) {
        // A runtime we launched may take minutes to open its port; the
        // question waits for it unless it ends, and the pages show that it
        // is starting until the wait is over.
        auto before = runtime_status_event(*registry, provider);
        bool const starting = before && is_starting(*before);
        if (starting)
            app.emit(runtime_status_event_name, *before);
        std::function<Result<RuntimeEndpoint>()> wait = [registry, provider, launched = *endpoint] {
            return wait_for_runtime_start(*registry, provider, launched);
        };
        endpoint = co_await offload<RuntimeEndpoint>(std::move(wait));
        if (auto after = runtime_status_event(*registry, provider); starting && after)
            app.emit(runtime_status_event_name, *after);
        if (!endpoint)
            co_return make_error(endpoint.error());
    }
    co_return co_await client->ask_selected_provider(std::move(*endpoint), provider, std::move(config), std::move(state_dir), std::move(prompt),
        std::move(image), std::move(on_delta));
}

namespace {

struct PreparedQuestion {
    AiProvider provider;
    ProviderConfig config;
    fs::path state_dir;
    std::optional<AiChatImage> image;
    std::string prompt;
};

Result<PreparedQuestion> prepare_question(AppHandle& app, QuestionArgs const& args)
{
    MIREVAN_TRY_ASSIGN(auto settings, load_config(app));
    PreparedQuestion question;
    // The provider of this call, whatever happens to the settings later.
    question.provider = settings.provider;
    question.config = settings.at(question.provider);
    question.state_dir = ai_state_dir(app.data_dir());
    MIREVAN_TRY_ASSIGN(question.image, ai_chat_image(args.image_data_url, args.image_path, screenshots_dir(question.state_dir)));
    question.prompt = build_prompt(args.message, question.image);
    return question;
}

}

Task<Result<Json>> ask_question(AppHandle& app, QuestionArgs args)
{
    auto prepared = prepare_question(app, args);
    if (!prepared)
        co_return make_error(prepared.error());
    auto& question = *prepared;
    auto const provider = question.provider;

    OnDelta on_delta;
    if (args.request_id) {
        // The events go to every window; each listener keeps its own
        // request id's events. emit() never fails the question.
        app.emit(token_event_name, ai_chat_token_event_json(*args.request_id, provider, true, {}, false));
        on_delta = [&app, request_id = *args.request_id, provider](std::string delta) {
            app.emit(token_event_name, ai_chat_token_event_json(request_id, provider, false, delta, false));
        };
    }

    auto answer = co_await ask_configured_provider(app, provider, std::move(question.config), std::move(question.state_dir),
        std::move(question.prompt), std::move(question.image), on_delta);
    if (!answer)
        co_return make_error(answer.error());
    if (args.request_id)
        app.emit(token_event_name, ai_chat_token_event_json(*args.request_id, provider, false, {}, true));
    co_return ai_chat_reply_json(provider, *answer);
}

}
