#include "ai_chat/question.hpp"

#include "ai_chat/registry.hpp"
#include "core/paths.hpp"

#include <map>
#include <mutex>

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

// What the pages last heard of a launched runtime during one question:
// "starting" is followed by the runtime's state once the wait is over.
struct StartAnnouncement {
    bool starting { false };
};

// OpenClaw's gateway opens its port before it takes questions: its
// "starting" refusals come after the port opened.
bool refuses_while_starting(AiProvider provider) { return provider == AiProvider::Openclaw; }

// The questions being asked that their asker may withdraw, by id.
class OpenQuestions {
public:
    void add(AppHandle const* app, std::string const& id, WithdrawalPtr const& withdrawal)
    {
        std::lock_guard lock(m_mutex);
        m_open[{ app, id }] = withdrawal;
    }
    void remove(AppHandle const* app, std::string const& id, WithdrawalPtr const& withdrawal)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find({ app, id });
        if (it != m_open.end() && it->second.lock() == withdrawal)
            m_open.erase(it);
    }
    WithdrawalPtr find(AppHandle const* app, std::string const& id)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find({ app, id });
        return it == m_open.end() ? nullptr : it->second.lock();
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<AppHandle const*, std::string>, std::weak_ptr<Withdrawal>> m_open;
};

OpenQuestions& open_questions()
{
    static OpenQuestions questions;
    return questions;
}

}

bool withdraw_question(AppHandle& app, std::string const& id)
{
    auto withdrawal = open_questions().find(&app, id);
    if (!withdrawal)
        return false;
    withdrawal->withdraw();
    return true;
}

Task<Result<std::string>> ask_configured_provider(AppHandle& app, AiProvider provider, ProviderConfig config, fs::path state_dir,
    std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta, WithdrawalPtr withdrawal)
{
    if (is_cli_provider(provider)) {
        CliRunLimits limits;
        if (auto const configured = app.services().get<CliRunLimits const>())
            limits = *configured;
        co_return co_await ask_cli_provider(provider, std::move(config), std::move(state_dir), std::move(prompt), std::move(image),
            std::move(on_delta), limits, std::move(withdrawal));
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
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));
    RuntimeQuestionContext context;
    context.withdrawal = withdrawal;
    // Shared with the callbacks below, which the runtime client may keep.
    auto announced = std::make_shared<StartAnnouncement>();
    auto const announce_state = [&app, registry, provider, announced] {
        if (auto now = runtime_status_event(*registry, provider)) {
            app.emit(runtime_status_event_name, *now);
            announced->starting = is_starting(*now);
        }
    };
    if (runtime_waits_for_start(provider) && endpoint->launched_at) {
        // A runtime we launched may take minutes to open its port; the
        // question waits for it unless it ends, and the pages show that it
        // is starting until the wait is over.
        auto before = runtime_status_event(*registry, provider);
        announced->starting = before && is_starting(*before);
        if (announced->starting)
            app.emit(runtime_status_event_name, *before);
        std::function<Result<RuntimeEndpoint>()> wait = [registry, provider, launched = *endpoint, withdrawal] {
            return wait_for_runtime_start(*registry, provider, launched, runtime_start_limit, withdrawal);
        };
        endpoint = co_await offload<RuntimeEndpoint>(std::move(wait));
        // A gateway that refuses questions while it starts goes on being
        // "starting" for the pages until it takes this one.
        if (announced->starting && (!endpoint || !refuses_while_starting(provider)))
            announce_state();
        if (!endpoint)
            co_return make_error(endpoint.error());
        if (auto pid = launched_runtime_pid(*registry, provider)) {
            context.launched_alive = [registry, provider, pid = *pid] { return launched_runtime_alive(*registry, provider, pid); };
            context.on_starting = [registry, provider, pid = *pid, announced, announce_state](bool starting) {
                (void)mark_runtime_starting(*registry, provider, pid, starting);
                if (starting != announced->starting)
                    announce_state();
            };
        }
    }
    auto answer = co_await client->ask_selected_provider(std::move(*endpoint), provider, std::move(config), std::move(state_dir),
        std::move(prompt), std::move(image), std::move(on_delta), std::move(context));
    // Whatever became of the question, the pages do not wait for a start.
    if (announced->starting)
        announce_state();
    co_return answer;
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
    // The question can be withdrawn from the moment it is asked.
    WithdrawalPtr withdrawal;
    auto const withdraw_id = args.withdraw_id ? args.withdraw_id : args.request_id;
    if (withdraw_id) {
        withdrawal = std::make_shared<Withdrawal>(co_await boost::asio::this_coro::executor);
        open_questions().add(&app, *withdraw_id, withdrawal);
    }
    struct Closed {
        AppHandle const* app;
        std::optional<std::string> const& id;
        WithdrawalPtr const& withdrawal;
        ~Closed()
        {
            if (id)
                open_questions().remove(app, *id, withdrawal);
        }
    } closed { &app, withdraw_id, withdrawal };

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
        std::move(question.prompt), std::move(question.image), on_delta, withdrawal);
    // Nobody waits for a withdrawn question's answer, or for why it failed.
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));
    if (!answer)
        co_return make_error(answer.error());
    if (args.request_id)
        app.emit(token_event_name, ai_chat_token_event_json(*args.request_id, provider, false, {}, true));
    co_return ai_chat_reply_json(provider, *answer);
}

}
