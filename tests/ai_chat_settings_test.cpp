/*
 * Drives the AI chat settings by command name and checks the places where a change must show: the
 * returned view, the JSON file on disk, the emitted events and the registry of running processes.
 * A fixture builds an app on a temporary directory, and its helpers wrap the get and set commands;
 * a third helper reads the file itself, because views leave token values out. Patches travel as
 * raw JSON text, so absent, null and blank values arrive as written. Order matters in several
 * cases: a set answers with the patched values, while a later get loads the file again and
 * normalises it.
 */
#include "ai_chat/settings.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::call_command;
using mirevan::ai_chat_test::FakeApp;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Member order matters: the directory is built first, since the variable, the app and the path are
// all derived from it, and it is destroyed last, after the app that keeps its data there. The
// variable points OpenClaw's configuration into the same directory, so that a setting of the
// machine running the tests does not decide the results.
struct SettingsFixture {
    TempDir dir;
    ScopedEnv openclaw { "OPENCLAW_CONFIG", (dir.path() / "openclaw.json").string() };
    FakeApp app { dir.path() / "data" };
    // Building this path does not create the file or its parent directory. A test that seeds the
    // file creates the directory first.
    fs::path file = dir.path() / "data" / "ai-chat-config.json";

    // A failed command is recorded without ending the test, and the caller gets a null Json
    // instead of a dereferenced error result.
    Json get()
    {
        auto view = call_command(app, "get_ai_chat_config", "{}");
        EXPECT_TRUE(view.ok()) << view.error();
        return view.ok() ? *view : Json();
    }

    // The patch is pasted in unquoted, so it has to be valid JSON text: `{}` is sent as
    // `{"patch":{}}`. The answer is the view the command returns, which can differ from what the
    // next get shows.
    Json set(std::string const& patch)
    {
        auto view = call_command(app, "set_ai_chat_config", R"({"patch":)" + patch + "}");
        EXPECT_TRUE(view.ok()) << view.error();
        return view.ok() ? *view : Json();
    }

    // Dereferences both results unchecked, so the file has to exist and be readable as a config;
    // call it after a successful set. Unlike the views, it exposes the stored tokens.
    AiChatConfig stored() { return *read_ai_chat_config(*read_file(file)); }

    // Puts a runtime entry with a running process into the registry.
    pid_t add_running_entry(AiProvider provider)
    {
        SpawnRequest request;
        // A real process is needed because the tests later check that it is gone. Its thirty
        // seconds outlast their five-second waits, so a process that ended by itself cannot pass
        // for a stopped one.
        request.program = "/bin/sleep";
        request.args = { "30" };
        auto child = spawn_process(request);
        EXPECT_TRUE(child.ok());
        // Taken before the child is moved into the registry, since the local object can't be
        // relied on afterwards.
        pid_t pid = child->pid();
        auto const& registry = app.services().get<ai_chat::AiRuntimeRegistry>();
        (void)registry->with_lock([&](AiRuntimeRegistry::State& state) {
            auto& entry = state.runtimes[provider];
            entry.child = std::move(*child);
            entry.endpoint = RuntimeEndpoint { "ws://127.0.0.1:1", std::nullopt };
            entry.config_key = RuntimeConfigKey {};
            entry.status = RuntimeStatus::Ready;
        });
        return pid;
    }
};

// Polls every 10 ms until the pid no longer exists. Signal 0 delivers nothing and only asks
// whether the process is there. An exited child that nobody has waited for still counts as
// existing, so true means it was also reaped. A limit of zero returns false without looking.
bool gone_within(pid_t pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The errno check matters because kill also fails for a process that exists but may not be
        // signalled.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}

// Calls the reader directly, without an app, so that the optional fields and the exact error texts
// can be compared.
TEST(AiChatSettingsPatch, reader_accepts_objects_arrays_and_nulls_and_refuses_bad_values)
{
    // The reader keeps the blanks of ` /x `, as trimming happens only when a patch is applied. A
    // null token and a null provider both read as absent, and the unknown key `x` is passed over.
    auto patch = read_ai_chat_config_patch(Json::parse(R"({"provider":"codex","codex":{"externalBinary":" /x ","token":null},"hermes":null,"x":1})"));
    ASSERT_TRUE(patch.ok()) << patch.error();
    EXPECT_EQ(patch->provider, AiProvider::Codex);
    auto const& codex = patch->providers[provider_index(AiProvider::Codex)];
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->external_binary, " /x ");
    EXPECT_FALSE(codex->token);
    EXPECT_FALSE(patch->providers[provider_index(AiProvider::Hermes)]);

    // The array form goes by position: the selected provider first, then one slot for each of the
    // seven providers, eight in all. Inside a provider the mode comes first, the token fourth and
    // the tool switch fifth, so "t" and false land in those two fields.
    auto array = read_ai_chat_config_patch(Json::parse(R"([null,["bundled",null,null,"t",false],null,null,null,null,null,null])"));
    ASSERT_TRUE(array.ok()) << array.error();
    auto const& vantorix = array->providers[provider_index(AiProvider::Vantorix)];
    EXPECT_EQ(vantorix->runtime_mode, RuntimeMode::Bundled);
    EXPECT_EQ(vantorix->token, "t");
    EXPECT_EQ(vantorix->disable_tool_skill_calls, false);

    struct Case {
        char const* patch;
        char const* error;
    };
    // An error names the provider, then the field, then the cause, so a message can be traced to
    // its place in the patch. Short arrays are refused by length and not filled up with nulls: two
    // elements fail where eight are expected.
    Case const cases[] = {
        { R"({"provider":"claude"})",
            "`provider`: unknown variant `claude`, expected one of `vantorix`, `openclaw`, `hermes`, `opencode`, `claude_code`, `codex`, `codex_desktop`" },
        { R"({"codex":{"runtimeMode":"remote"}})",
            "`codex`: `runtimeMode`: unknown variant `remote`, expected one of `bundled`, `external_binary`, `external_endpoint`" },
        { R"({"codex":{"disableToolSkillCalls":"no"}})", "`codex`: `disableToolSkillCalls`: invalid type: string \"no\", expected a boolean" },
        { R"({"codex":"path"})", "`codex`: invalid type: string \"path\", expected struct ProviderConfigPatch" },
        { R"({"codex":{"token":5}})", "`codex`: `token`: invalid type: integer `5`, expected a string" },
        { R"([null,null])", "invalid length 2, expected struct AiChatConfigPatch with 8 elements" },
        { R"([null,[null],null,null,null,null,null,null])", "vantorix: invalid length 1, expected struct ProviderConfigPatch with 5 elements" },
        { R"("codex")", "invalid type: string \"codex\", expected struct AiChatConfigPatch" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.patch);
        auto read = read_ai_chat_config_patch(Json::parse(c.patch));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }

    // Texts have sane limits: a path or endpoint up to 4096 bytes, a token
    // up to 16384.
    auto patch_with = [](char const* key, std::size_t length) {
        // The nested braces build an object such as `{"hermes":{"token":"aaa"}}` with a text of
        // the wanted length.
        Json patch = { { "hermes", { { key, std::string(length, 'a') } } } };
        return read_ai_chat_config_patch(patch);
    };
    // Both limits are inclusive: 4096 bytes pass and 4097 fail, and the message gives the length
    // found as well as the limit.
    EXPECT_TRUE(patch_with("externalBinary", 4096).ok());
    EXPECT_TRUE(patch_with("token", 16384).ok());
    auto long_path = patch_with("externalBinary", 4097);
    ASSERT_FALSE(long_path.ok());
    EXPECT_EQ(long_path.error(), "`hermes`: `externalBinary`: invalid length: a text of 4097 bytes, expected at most 4096");
    // 5000 bytes would fit a token, so this refusal shows that an endpoint has the shorter limit
    // of a path.
    EXPECT_FALSE(patch_with("endpoint", 5000).ok());
    auto long_token = patch_with("token", 20000);
    ASSERT_FALSE(long_token.ok());
    EXPECT_EQ(long_token.error(), "`hermes`: `token`: invalid length: a text of 20000 bytes, expected at most 16384");
}

TEST(AiChatSettingsCommands, bad_patches_fail_in_the_router_and_touch_nothing)
{
    SettingsFixture f;
    // An unknown provider, a missing patch and a null patch fail with the same prefix. An empty
    // object as the patch is different: it is accepted and saves.
    for (auto const* args : { R"({"patch":{"provider":"claude"}})", R"({})", R"({"patch":null})" }) {
        SCOPED_TRACE(args);
        auto result = call_command(f.app, "set_ai_chat_config", args);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("invalid args `patch` for command `set_ai_chat_config`: ")) << result.error();
    }
    // No command succeeded before this point, so a file here could only come from a refused patch,
    // for instance one that wrote the defaults first.
    EXPECT_FALSE(fs::exists(f.file));
    auto probe = call_command(f.app, "probe_ai_chat_provider", R"({"provider":"claude","customPath":null})");
    ASSERT_FALSE(probe.ok());
    EXPECT_TRUE(probe.error().starts_with("invalid args `provider` for command `probe_ai_chat_provider`: unknown variant `claude`"));
}

TEST(AiChatSettingsCommands, views_show_whether_a_token_is_set_and_never_the_token)
{
    SettingsFixture f;
    auto first = f.get();
    // There is no file yet, so this view shows the defaults.
    EXPECT_EQ(first["provider"], "vantorix");
    // Comparing the whole text pins the set of fields and their order, so a field added to the
    // view by mistake fails here.
    EXPECT_EQ(dump_json(first["codex"]),
        R"({"runtimeMode":"external_binary","externalBinary":null,"endpoint":null,"hasToken":false,"disableToolSkillCalls":true,"status":"not_configured","statusMessage":null})");
    EXPECT_EQ(first["openclaw"]["endpoint"], "ws://127.0.0.1:18789");

    // Both tokens contain the word "secret", which lets one search cover them. The blanks around
    // the first one are trimmed before it is stored.
    auto hermes = f.set(R"({"hermes":{"token":"  hermes-secret  "},"codex":{"token":"codex-secret"}})");
    EXPECT_EQ(hermes["hermes"]["hasToken"], true);
    EXPECT_EQ(hermes["codex"]["hasToken"], true);
    auto text = dump_json(hermes) + dump_json(f.get());
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The quotes belong to the search: they make it match a field named token but not `hasToken`.
    EXPECT_EQ(text.find("\"token\""), std::string::npos);
    EXPECT_EQ(f.stored().at(AiProvider::Hermes).token, "hermes-secret");
    // The load drops the tokens of the command-line tools.
    auto later = f.get();
    EXPECT_EQ(later["hermes"]["hasToken"], true);
    EXPECT_EQ(later["codex"]["hasToken"], false);
}

TEST(AiChatSettingsCommands, a_saved_patch_tells_every_window_the_new_view_and_a_refused_one_nothing)
{
    SettingsFixture f;
    auto view = f.set(R"({"provider":"claude_code","hermes":{"token":"hermes-secret"}})");
    (void)call_command(f.app, "set_ai_chat_config", R"({"patch":{"provider":"claude"}})");
    auto events = f.app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "pal-ai-chat-config-changed");
    // The event carries the same view the caller got, so a window can update from it without
    // asking again.
    EXPECT_EQ(events[0].payload, view);
    EXPECT_EQ(events[0].payload["provider"], "claude_code");
    EXPECT_EQ(dump_json(events[0].payload).find("secret"), std::string::npos);
}

// Follows one field through the three meanings a patch value can have: a text is trimmed and
// stored, null leaves the setting alone, and a text of blanks clears it.
TEST(AiChatSettingsCommands, patches_trim_clear_and_leave_alone)
{
    SettingsFixture f;
    f.set(R"({"claude_code":{"externalBinary":"  /opt/claude  ","disableToolSkillCalls":false}})");
    EXPECT_EQ(f.stored().at(AiProvider::ClaudeCode).external_binary, "/opt/claude");

    // Null means no change, not a reset: the path set above and the false of the tool switch both
    // survive.
    auto unchanged = f.set(R"({"claude_code":{"externalBinary":null,"disableToolSkillCalls":null}})");
    EXPECT_EQ(unchanged["claude_code"]["externalBinary"], "/opt/claude");
    EXPECT_EQ(unchanged["claude_code"]["disableToolSkillCalls"], false);

    // The raw string passes `\t` on as a JSON escape, which becomes a real tab. Trimming leaves
    // nothing, and the setting turns null.
    auto cleared = f.set(R"({"claude_code":{"externalBinary":" \t "}})");
    EXPECT_EQ(cleared["claude_code"]["externalBinary"], nullptr);

    // The result shows the patched settings; the next load normalises them.
    auto patched = f.set(R"({"vantorix":{"runtimeMode":"bundled"},"openclaw":{"endpoint":"ws://10.0.0.1:1"}})");
    EXPECT_EQ(patched["vantorix"]["runtimeMode"], "bundled");
    EXPECT_EQ(patched["openclaw"]["endpoint"], "ws://10.0.0.1:1");
    auto loaded = f.get();
    // The bundled mode and the other endpoint lasted only for the answer to the set; loading
    // turned them back into the values this provider pair accepts.
    EXPECT_EQ(loaded["vantorix"]["runtimeMode"], "external_binary");
    EXPECT_EQ(loaded["openclaw"]["endpoint"], "ws://127.0.0.1:18789");
}

TEST(AiChatSettingsCommands, empty_patch_saves_the_normalised_settings)
{
    SettingsFixture f;
    // No command has run yet, so the data directory is created here for the write to succeed.
    fs::create_directories(f.file.parent_path());
    ASSERT_TRUE(write_file_atomically(f.file, R"({"hermes":{"runtimeMode":"external_endpoint","endpoint":"ws://h"},"codex":{"endpoint":"x","token":"y"}})").ok());
    // The patch itself changes nothing, so each difference between the seeded and the stored file
    // comes from the normalising load, which the save then makes permanent.
    f.set("{}");
    auto stored = f.stored();
    EXPECT_EQ(stored.at(AiProvider::Hermes).runtime_mode, RuntimeMode::ExternalBinary);
    EXPECT_EQ(stored.at(AiProvider::Hermes).endpoint, "ws://127.0.0.1:43112/api/ws");
    EXPECT_FALSE(stored.at(AiProvider::Codex).endpoint);
    EXPECT_FALSE(stored.at(AiProvider::Codex).token);
}

TEST(AiChatSettingsCommands, a_rejected_file_is_kept_aside_before_it_is_replaced)
{
    SettingsFixture f;
    fs::create_directories(f.file.parent_path());
    // The key `provider` appears twice. Both values agree, yet the file is rejected as a whole and
    // the defaults are shown instead.
    std::string const broken = R"({"provider":"codex","codex":{"externalBinary":"/mine","token":"keep"},"provider":"codex"})";
    ASSERT_TRUE(write_file_atomically(f.file, broken).ok());
    EXPECT_EQ(f.get()["provider"], "vantorix");
    // Reading alone leaves the damaged file as it was; the copy is made by the set below, which
    // replaces it.
    EXPECT_EQ(*read_file(f.file), broken);

    f.set(R"({"provider":"opencode"})");
    auto aside = f.dir.path() / "data" / "ai-chat-config.json.bak";
    EXPECT_EQ(*read_file(aside), broken);
    EXPECT_EQ(f.stored().provider, AiProvider::Opencode);

    // A second damaged file gets a copy of its own; the first copy (the only
    // one of its token) stays as it was. The same file twice is kept once.
    std::string const second = R"({"provider":"codex","codex":{"token":"other"},"codex":{}})";
    // Each set overwrites the damaged file, so it is written again on every pass. The first pass
    // creates `.bak.1`; the second finds the same content kept already and adds no `.bak.2`.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(write_file_atomically(f.file, second).ok());
        f.set(R"({"provider":"opencode"})");
    }
    EXPECT_EQ(*read_file(aside), broken);
    EXPECT_EQ(*read_file(f.dir.path() / "data" / "ai-chat-config.json.bak.1"), second);
    EXPECT_FALSE(fs::exists(f.dir.path() / "data" / "ai-chat-config.json.bak.2"));
}

TEST(AiChatSettingsCommands, changes_stop_the_runtimes_they_concern)
{
    SettingsFixture f;
    auto vantorix = f.add_running_entry(AiProvider::Vantorix);
    auto hermes = f.add_running_entry(AiProvider::Hermes);

    // Selecting the provider that is already selected stops nothing.
    auto same = f.set(R"({"provider":"vantorix"})");
    EXPECT_EQ(same["vantorix"]["status"], "ready");
    EXPECT_EQ(same["hermes"]["status"], "ready");

    // The tool restriction is not part of a runtime's key.
    f.set(R"({"hermes":{"disableToolSkillCalls":false}})");
    EXPECT_EQ(f.get()["hermes"]["status"], "ready");

    // Leaving vantorix stops its runtime. Hermes is neither the old nor the new choice and keeps
    // running, and codex has had no runtime, so it reads as not configured and not as stopped.
    auto moved = f.set(R"({"provider":"codex"})");
    EXPECT_EQ(moved["vantorix"]["status"], "stopped");
    EXPECT_EQ(moved["vantorix"]["statusMessage"], nullptr);
    EXPECT_EQ(moved["hermes"]["status"], "ready");
    EXPECT_EQ(moved["codex"]["status"], "not_configured");
    // The status only shows what the registry says; this confirms that the process itself has
    // ended.
    EXPECT_TRUE(gone_within(vantorix, std::chrono::seconds(5)));

    // A token is part of what a runtime was started with, so a new one stops hermes although it is
    // not the selected provider.
    auto token = f.set(R"({"hermes":{"token":"new"}})");
    EXPECT_EQ(token["hermes"]["status"], "stopped");
    EXPECT_TRUE(gone_within(hermes, std::chrono::seconds(5)));
}

TEST(AiChatSettingsCommands, a_failed_runtime_shows_its_message_until_stopped)
{
    SettingsFixture f;
    auto const& registry = f.app.services().get<ai_chat::AiRuntimeRegistry>();
    (void)registry->with_lock([](AiRuntimeRegistry::State& state) {
        // The entry gets no child process, so the stop below has to work on a runtime without one.
        auto& entry = state.runtimes[AiProvider::Openclaw];
        entry.status = RuntimeStatus::Failed;
        entry.message = "could not start";
        entry.config_key = RuntimeConfigKey {};
    });
    auto view = f.get();
    EXPECT_EQ(view["openclaw"]["status"], "failed");
    EXPECT_EQ(view["openclaw"]["statusMessage"], "could not start");
    // A changed path concerns this runtime, so the failed entry becomes stopped and its old
    // message goes with it.
    auto stopped = f.set(R"({"openclaw":{"externalBinary":"/elsewhere"}})");
    EXPECT_EQ(stopped["openclaw"]["status"], "stopped");
    EXPECT_EQ(stopped["openclaw"]["statusMessage"], nullptr);
}
