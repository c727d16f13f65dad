/*
 * Sends requests through a Router over a table of small test commands and checks the exact value
 * or error text that comes back. Cases usually go through Fixture::call, which dispatches one
 * request, waits for its answer to land in Answers and returns it; a few dispatch by hand to see
 * when, where or how often the answer comes. The handlers mostly echo their decoded arguments, so
 * a result shows what the decoder made of the JSON. Synchronous, asynchronous and queued commands
 * share the one table, and FakeApp can hold back work posted to the main thread until a test runs
 * it.
 */
#include "ipc/router.hpp"

#include "app/commands.hpp"
#include "core/asset_scope.hpp"
#include "core/json_reader.hpp"
#include "ipc/args.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>
#include <utility>
#include <mutex>

using namespace mirevan;
using namespace mirevan::ipc;

namespace {

using test::FakeApp;

// Collects answers, possibly from the async runtime's threads.
struct Answers {
    // Guards results: an asynchronous command may answer from a pool thread while the test thread
    // waits or reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommandResult> results;

    // The responder writes through the captured this, so the object must stay where it is for as
    // long as a request is unanswered.
    Responder responder()
    {
        return Responder([this](CommandResult result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
            changed.notify_all();
        });
    }

    // Returns once at least count answers are in, or after ten seconds without them, so that a
    // lost answer cannot hang the run.
    void wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first sleep as well as after each wake-up, so an
        // answer given inside dispatch, before anyone waits, is not missed.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() >= count; });
    }
};

// What the queued test command reported.
std::vector<std::string> queued_failures;

// Handlers fetch arguments by their position in the declared list, not by key: index 1 in
// show_screen_osd is durationMs. Reordering a row's arguments therefore means changing its handler
// too.
CommandTable test_table()
{
    CommandTable table;
    // Four required numbers, so that a call can leave out only the last one and show that the
    // missing key is named even when those before it are fine.
    table.add({ "move_pet_window", CommandMode::Sync,
        { { "x", ArgType::Number }, { "y", ArgType::Number }, { "width", ArgType::Number }, { "height", ArgType::Number } },
        [](CommandCall& call) -> CommandResult {
            return Json { call.args.number(0), call.args.number(1), call.args.number(2), call.args.number(3) };
        } });
    table.add({ "set_avatar_size", CommandMode::Sync, { { "size", ArgType::Number } },
        [](CommandCall& call) -> CommandResult { return Json(call.args.number(0)); } });
    table.add({ "set_onboarding_help_done", CommandMode::Sync, { { "helpDone", ArgType::Boolean } },
        [](CommandCall& call) -> CommandResult { return Json(call.args.boolean(0)); } });
    // The key points may hold any JSON but must be present, although the handler never reads it.
    // The 4 MiB allowance matters to the depth test: its text of about two million characters has
    // to pass the size check to reach the nesting check.
    table.add({ .name = "show_screen_osd", .mode = CommandMode::Sync, .args = { { "points", ArgType::AnyJson }, { "durationMs", ArgType::OptionalCount } },
        .handler = [](CommandCall& call) -> CommandResult {
            // An absent and a null durationMs both give an empty optional. The text "none" makes
            // that visible and cannot be mistaken for a count.
            auto count = call.args.optional_count(1);
            return count ? Json(*count) : Json("none");
        },
        .max_args_bytes = 4 * 1024 * 1024 });
    table.add({ "probe_ai_chat_provider", CommandMode::Sync, { { "provider", ArgType::Text }, { "customPath", ArgType::OptionalText } },
        [](CommandCall& call) -> CommandResult {
            auto const& path = call.args.optional_text(1);
            return path ? Json(*path) : Json("none");
        } });
    // The 4 is how many bytes the list keeps. A longer list is not an error: the rest is dropped
    // but still counted.
    table.add({ "upload_avatar", CommandMode::Sync,
        { { "originalName", ArgType::Text }, { "bytes", ArgType::ByteList, {}, 4 } },
        [](CommandCall& call) -> CommandResult {
            auto& list = call.args.bytes(1);
            return Json { { "kept", list.bytes }, { "total", list.total_count } };
        } });
    // A Record argument brings its own decoder, which returns the value inside a std::any. The
    // handler must ask for the very type stored there, here Json, so the two have to change
    // together.
    table.add({ .name = "set_ai_chat_config", .mode = CommandMode::Sync,
        .args = { { "patch", ArgType::Record, [](Json const& value) -> Result<std::any> {
              // A null is not an object either, so a null patch is refused here with the same
              // wording as a number.
              if (!value.is_object())
                  return make_error("invalid type: " + describe_json_value(value) + ", expected struct AiChatConfigPatch");
              return std::any(value);
          } } },
        .handler = [](CommandCall& call) -> CommandResult { return call.args.record<Json>(0); },
        .max_args_bytes = 4 * 1024 * 1024 });
    // The declared size is the largest std::size_t, which args_text_limit brings down to
    // json_max_bytes; the size tests below depend on that.
    table.add({ .name = "ask_ai_chat", .mode = CommandMode::Async, .args = { { "message", ArgType::Text } },
        .handler = [](CommandCall& call) -> CommandResult { return Json(call.args.text(0)); },
        .max_args_bytes = std::numeric_limits<std::size_t>::max() });
    // The caller of a queued command gets null as soon as the work is queued, so the value
    // "ignored" goes nowhere. A failure goes to the function at the end of the row, with the
    // action name in front: "queued work: refused".
    table.add({ "queued_work", CommandMode::Queued, { { "fail", ArgType::Boolean } },
        [](CommandCall& call) -> CommandResult {
            if (call.args.boolean(0))
                return make_error("refused");
            return Json("ignored");
        },
        "queued work", [](AppHandle&, std::string const& failure) { queued_failures.push_back(failure); } });
    // The exception leaves the handler, so turning it into an answer is left to the router.
    table.add({ "failing_command", CommandMode::Sync, {},
        [](CommandCall&) -> CommandResult { throw std::runtime_error("boom"); } });
    return table;
}

// Members are initialised in the order they are declared. The router is built from the table, the
// app and the runtime, so it has to stand after all three.
struct Fixture {
    FakeApp app;
    CommandTable table = test_table();
    AsyncRuntime runtime { 2 };
    Router router { table, app, runtime };
    Answers answers;

    // Counts the answers so far, dispatches, waits for one more and returns the last. That is the
    // right one only while no other request of this fixture is pending. It makes synchronous and
    // asynchronous commands look alike to the tests.
    CommandResult call(std::string name, std::string args)
    {
        auto before = answers.results.size();
        CommandRequest request;
        request.name = std::move(name);
        request.args_json = std::move(args);
        router.dispatch(std::move(request), answers.responder());
        answers.wait_for(before + 1);
        // The answer is copied out under the lock, since results may only be touched while the
        // mutex is held once other threads can answer.
        std::lock_guard lock(answers.mutex);
        return answers.results.back();
    }
};

}

TEST(Router, names_match_exactly_and_whole)
{
    Fixture f;
    struct Case {
        char const* name;
        bool found;
    } const cases[] = {
        { "set_avatar_size", true },
        { "Set_avatar_size", false },
        { "set_avatar_size ", false },
        { "set_avatar_siz", false },
        { "", false },
    };
    for (auto const& c : cases) {
        // The same valid arguments go with each name, so the name alone decides the outcome.
        auto result = f.call(c.name, R"({"size":1})");
        if (c.found) {
            EXPECT_TRUE(result.ok()) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            // The name is repeated exactly as it was sent: "set_avatar_size " gives an error with
            // two blanks before "not found".
            EXPECT_EQ(result.error(), std::string("Command ") + c.name + " not found");
        }
    }
}

// The errors share one frame, the key and the command followed by the reason. The comparison is of
// the whole text, so a changed word in the reader, the decoder or the router fails the row.
TEST(Router, rejects_undecodable_arguments_with_exact_texts)
{
    Fixture f;
    // Some rows carry positions. The text {"size":1 has nine characters, so the parser reports the
    // end of input at column 10. The base64 text "AQ I" fails on its blank, which is byte 32 at
    // offset 2, while "abc" fails on its length, which is not a multiple of four.
    struct Case {
        char const* command;
        char const* args;
        char const* error;
    } const cases[] = {
        { "move_pet_window", R"({"x":1,"y":2,"width":3})",
            "invalid args `height` for command `move_pet_window`: command move_pet_window missing required key height" },
        { "set_avatar_size", R"({"size":"big"})",
            "invalid args `size` for command `set_avatar_size`: invalid type: string \"big\", expected f64" },
        // A null is a value of the wrong type, not a missing key.
        { "set_avatar_size", R"({"size":null})",
            "invalid args `size` for command `set_avatar_size`: invalid type: null, expected f64" },
        { "set_onboarding_help_done", R"({"helpDone":null})",
            "invalid args `helpDone` for command `set_onboarding_help_done`: invalid type: null, expected a boolean" },
        { "ask_ai_chat", R"({"message":null})",
            "invalid args `message` for command `ask_ai_chat`: invalid type: null, expected a string" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":null})",
            "invalid args `bytes` for command `upload_avatar`: invalid type: null, expected a sequence" },
        { "set_ai_chat_config", R"({"patch":null})",
            "invalid args `patch` for command `set_ai_chat_config`: invalid type: null, expected struct AiChatConfigPatch" },
        // Not an object at all: every key is missing.
        { "set_avatar_size", R"([1])",
            "invalid args `size` for command `set_avatar_size`: command set_avatar_size missing required key size" },
        { "set_avatar_size", R"({"size":1)",
            "invalid args `size` for command `set_avatar_size`: invalid JSON arguments: [json.exception.parse_error.101] parse error at line 1, column 10: syntax error while parsing object - unexpected end of input; expected '}'" },
        { "set_onboarding_help_done", R"({"helpDone":"true"})",
            "invalid args `helpDone` for command `set_onboarding_help_done`: invalid type: string \"true\", expected a boolean" },
        { "show_screen_osd", R"({"points":[],"durationMs":-5})",
            "invalid args `durationMs` for command `show_screen_osd`: invalid value: integer `-5`, expected usize" },
        { "show_screen_osd", R"({"points":[],"durationMs":2.5})",
            "invalid args `durationMs` for command `show_screen_osd`: invalid type: floating point `2.5`, expected usize" },
        { "show_screen_osd", R"({"durationMs":5})",
            "invalid args `points` for command `show_screen_osd`: command show_screen_osd missing required key points" },
        { "probe_ai_chat_provider", R"({"provider":"codex","customPath":7})",
            "invalid args `customPath` for command `probe_ai_chat_provider`: invalid type: integer `7`, expected a string" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":[1,256]})",
            "invalid args `bytes` for command `upload_avatar`: invalid value: integer `256`, expected u8" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":[1,-1]})",
            "invalid args `bytes` for command `upload_avatar`: invalid value: integer `-1`, expected u8" },
        { "set_ai_chat_config", R"({"patch":{"provider":"codex","provider":"claude"}})",
            "invalid args `patch` for command `set_ai_chat_config`: duplicate field `provider`" },
        { "set_ai_chat_config", R"({"patch":{"providers":{"codex":{"a":1,"a":2}}}})",
            "invalid args `patch` for command `set_ai_chat_config`: duplicate field `a`" },
        { "set_ai_chat_config", R"({"patch":7})",
            "invalid args `patch` for command `set_ai_chat_config`: invalid type: integer `7`, expected struct AiChatConfigPatch" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":"abc"})",
            "invalid args `bytes` for command `upload_avatar`: invalid base64 bytes: invalid length 3" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":"AQ I"})",
            "invalid args `bytes` for command `upload_avatar`: invalid base64 bytes: invalid byte 32, offset 2" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":7})",
            "invalid args `bytes` for command `upload_avatar`: invalid type: integer `7`, expected a sequence" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":[1,[2],3]})",
            "invalid args `bytes` for command `upload_avatar`: invalid type: sequence, expected u8" },
        { "upload_avatar", R"({"originalName":"a.zip","bytes":[1,"2"]})",
            "invalid args `bytes` for command `upload_avatar`: invalid type: string \"2\", expected u8" },
        // The first declared argument's error wins, wherever it stands.
        { "upload_avatar", R"({"bytes":[1,{"a":1}],"originalName":5})",
            "invalid args `originalName` for command `upload_avatar`: invalid type: integer `5`, expected a string" },
    };
    for (auto const& c : cases) {
        auto result = f.call(c.command, c.args);
        // A row that is wrongly accepted ends the test, because there is no error text to compare.
        // A wrong text only marks its row, and the loop goes on.
        ASSERT_FALSE(result.ok()) << c.args;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(Router, accepts_integers_as_numbers_and_ignores_extra_keys)
{
    Fixture f;
    // The literal 1 is an integer in JSON, yet it satisfies an argument declared as Number. The
    // undeclared key is passed over without an error.
    auto result = f.call("set_avatar_size", R"({"size":1,"unknown":"x"})");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), Json(1.0));
}

TEST(Router, optional_arguments_absent_or_null_give_none)
{
    Fixture f;
    // The first text leaves customPath out and the second sets it to null; an optional argument
    // treats both as no value. A required one does not: there a null is a type error.
    for (auto const* args : { R"({"provider":"codex"})", R"({"provider":"codex","customPath":null})" }) {
        auto result = f.call("probe_ai_chat_provider", args);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value(), Json("none"));
    }
    // For an AnyJson argument a null is a value like any other, so the required key points counts
    // as present.
    auto counted = f.call("show_screen_osd", R"({"points":null})");
    ASSERT_TRUE(counted.ok()) << counted.error();
    EXPECT_EQ(counted.value(), Json("none"));
    EXPECT_EQ(f.call("show_screen_osd", R"({"points":[],"durationMs":7})").value(), Json(7));
}

TEST(Router, records_with_the_same_key_in_different_objects_are_fine)
{
    Fixture f;
    // Repeated keys are looked for within one object at a time. Here x stands once in a and once
    // in b, while {"a":1,"a":2} is refused in the table above.
    auto result = f.call("set_ai_chat_config", R"({"patch":{"a":{"x":1},"b":{"x":2}}})");
    ASSERT_TRUE(result.ok()) << result.error();
}

TEST(Router, refuses_arguments_nested_or_sized_past_the_limits)
{
    Fixture f;
    // Builds arguments whose points value is depth arrays inside one another: nested(2) gives
    // {"label":"x","points":[[]]}. The arguments object itself is one more level, so 127 arrays
    // make 128 levels in all.
    auto nested = [](std::size_t depth) {
        return R"({"label":"x","points":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // 127 levels inside the arguments object is the most; the unread key
    // "label" counts too.
    EXPECT_TRUE(f.call("show_screen_osd", nested(127)).ok());
    // 128 is the first depth over the limit. A million must give the same plain error, without the
    // reader recursing until the stack runs out.
    for (auto depth : { std::size_t(128), std::size_t(1000000) }) {
        auto deep = f.call("show_screen_osd", nested(depth));
        ASSERT_FALSE(deep.ok());
        EXPECT_EQ(deep.error(), "invalid args `points` for command `show_screen_osd`: invalid JSON arguments: recursion limit exceeded (more than 128 levels)");
    }
    // The key "other" is not declared, but its 200 levels are still refused. The error is filed
    // under size, the first declared argument, although size itself is fine.
    auto skipped = f.call("set_avatar_size", R"({"size":1,"other":)" + std::string(200, '[') + std::string(200, ']') + "}");
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error(), "invalid args `size` for command `set_avatar_size`: invalid JSON arguments: recursion limit exceeded (more than 128 levels)");

    // 64 MiB of text in one argument.
    auto big = f.call("ask_ai_chat", R"({"message":")" + std::string(json_max_bytes, 'a') + R"("})");
    // The braces, key and quotes add 14 characters to the json_max_bytes of text, which puts the
    // whole just over the limit of 67108864.
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "invalid args `message` for command `ask_ai_chat`: the arguments are larger than 67108864 bytes");
    // Past the command's own size the arguments are not read at all.
    auto huge = f.call("set_avatar_size", std::string(args_text_limit(*f.table.find("set_avatar_size")) + 1, ' '));
    // The text is nothing but blanks. Had it been parsed, the answer would be a JSON syntax error,
    // so the size error shows that the length is checked first.
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "invalid args `size` for command `set_avatar_size`: the arguments are larger than 65536 bytes");
}

TEST(Router, each_command_takes_arguments_up_to_its_own_size)
{
    Fixture f;
    struct Case {
        char const* command;
        std::size_t limit;
    } const cases[] = {
        // A setting's name or number: the default.
        { "probe_ai_chat_provider", default_max_args_bytes },
        // Declared larger.
        { "show_screen_osd", 4 * 1024 * 1024 },
        // Any declared size stops at the tree's own limit.
        { "ask_ai_chat", json_max_bytes },
        // Byte lists add four characters for every byte they may keep.
        { "upload_avatar", default_max_args_bytes + 4 * 4 },
    };
    // The expected limits follow from the rows of test_table. For upload_avatar that is the
    // default 65536 plus 4 * 4 = 16 characters for its four kept bytes, so 65552.
    for (auto const& test : cases) {
        SCOPED_TRACE(test.command);
        EXPECT_EQ(args_text_limit(*f.table.find(test.command)), test.limit);
    }
    // The limit is on the whole text, not on one value. The JSON around the name takes 36
    // characters, so 65536 - 40 + 36 = 65532 fits, and the 64 more added below make 65596, which
    // does not.
    std::string const name(default_max_args_bytes - 40, 'x');
    auto fits = f.call("probe_ai_chat_provider", R"({"provider":"codex","customPath":")" + name + R"("})");
    ASSERT_TRUE(fits.ok()) << fits.error();
    auto refused = f.call("probe_ai_chat_provider", R"({"provider":"codex","customPath":")" + name + std::string(64, 'x') + R"("})");
    ASSERT_FALSE(refused.ok());
    // The long value is customPath, but a size error belongs to the arguments as a whole and is
    // reported under the first declared key, provider.
    EXPECT_EQ(refused.error(), "invalid args `provider` for command `probe_ai_chat_provider`: the arguments are larger than 65536 bytes");
}

TEST(Router, large_arguments_of_a_synchronous_command_are_decoded_before_it_runs_on_the_main_thread)
{
    Fixture f;
    // Work posted to the main thread now stays in the FakeApp until the test takes it out and runs
    // it.
    f.app.defer_main_work = true;
    std::string patch;
    // Adds members "k0":0,"k1":1 and so on until the text is longer than main_thread_args_bytes,
    // so the case still holds if that constant changes.
    for (int i = 0; patch.size() <= main_thread_args_bytes; ++i)
        patch += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    CommandRequest request;
    request.name = "set_ai_chat_config";
    request.args_json = R"({"patch":{)" + patch + "}}";
    f.router.dispatch(std::move(request), f.answers.responder());
    // Decoded on the pool, then handed to the main thread, which runs it.
    std::vector<std::function<void()>> posted;
    // The work is posted from another thread at an unknown moment, so the test polls for it. The
    // deadline turns work that never comes into a failed size check below.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (posted.empty() && std::chrono::steady_clock::now() < deadline) {
        posted = f.app.take_posted();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(posted.size(), 1u);
    {
        // The arguments are decoded by now, but the handler has not run, so there must be no
        // answer yet. The lock is needed because another thread could be writing one.
        std::lock_guard lock(f.answers.mutex);
        EXPECT_TRUE(f.answers.results.empty());
    }
    // Runs the posted work on the test thread, which plays the main thread here.
    posted.front()();
    f.answers.wait_for(1);
    ASSERT_TRUE(f.answers.results.back().ok()) << f.answers.results.back().error();
    EXPECT_EQ(f.answers.results.back().value()["k0"], Json(0));

    // Small arguments run inside the call, as before.
    EXPECT_TRUE(f.call("set_avatar_size", R"({"size":1})").ok());
    // Deferral is still on. Had the small command been posted instead of run at once, its work
    // would be waiting here.
    EXPECT_TRUE(f.app.take_posted().empty());
}

TEST(Router, a_lone_surrogate_in_an_argument_reads_as_a_replacement)
{
    Fixture f;
    auto result = f.call("set_ai_chat_config", R"({"patch":{"name":"pet \ud83d!","ok":"\ud83d\ude00"}})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value()["name"], "pet \uFFFD!");
    EXPECT_EQ(result.value()["ok"], "\U0001F600");
}

TEST(Router, decodes_large_objects_in_order_and_finds_repeated_fields_in_them)
{
    Fixture f;
    std::string patch;
    // Makes 100000 members, about 1.5 million characters, which is past the default size but
    // within the 4 MiB this command declares.
    for (int i = 0; i < 100000; ++i)
        patch += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    auto result = f.call("set_ai_chat_config", R"({"patch":{)" + patch + "}}");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.value().size(), 100000u);
    EXPECT_EQ(result.value().begin().key(), "k0");
    EXPECT_EQ(result.value()["k99999"], Json(99999));
    // The second k500 comes at the very end, more than 99000 members after the first, so comparing
    // neighbouring keys would not find it.
    auto repeated = f.call("set_ai_chat_config", R"({"patch":{)" + patch + R"(,"k500":1}})");
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error(), "invalid args `patch` for command `set_ai_chat_config`: duplicate field `k500`");
}

TEST(Router, byte_lists_are_kept_up_to_their_limit_with_the_full_count)
{
    Fixture f;
    // Six bytes for a list that keeps four: the first four come back as kept, and total still says
    // 6.
    auto result = f.call("upload_avatar", R"({"originalName":"a.zip","bytes":[1,2,3,4,5,6]})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value()["kept"], Json({ 1, 2, 3, 4 }));
    EXPECT_EQ(result.value()["total"], Json(6));

    // The compact form: the same bytes as one base64 text.
    struct Case {
        char const* text;
        Json kept;
        std::size_t total;
    } const cases[] = {
        { "AQIDBAUG", Json({ 1, 2, 3, 4 }), 6 },
        { "AQID", Json({ 1, 2, 3 }), 3 },
        { "/w==", Json({ 255 }), 1 },
        { "", Json::array(), 0 },
    };
    // Base64 packs three bytes into four characters, so "AQIDBAUG" holds six bytes and is cut to
    // four like the array above. "/w==" is padded and holds the single byte 255.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto compact = f.call("upload_avatar", std::string(R"({"originalName":"a.zip","bytes":")") + c.text + R"("})");
        ASSERT_TRUE(compact.ok()) << compact.error();
        EXPECT_EQ(compact.value()["kept"], c.kept);
        EXPECT_EQ(compact.value()["total"], Json(c.total));
    }
}

TEST(Router, raw_byte_payload_is_refused_for_keyed_arguments)
{
    Fixture f;
    CommandRequest request;
    request.name = "set_avatar_size";
    // A bytes payload has no keys to look up. The flag is set on the request by hand, since
    // Fixture::call only sends JSON text.
    request.raw_bytes_payload = true;
    f.router.dispatch(std::move(request), f.answers.responder());
    f.answers.wait_for(1);
    ASSERT_FALSE(f.answers.results.back().ok());
    EXPECT_EQ(f.answers.results.back().error(),
        "invalid args `size` for command `set_avatar_size`: command set_avatar_size expected a value for key size but the IPC call used a bytes payload");
}

TEST(Router, async_commands_decode_and_answer_from_their_task)
{
    Fixture f;
    auto good = f.call("ask_ai_chat", R"({"message":"hi"})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), Json("hi"));
    // A decoding error of an asynchronous command has the same form as that of a synchronous one.
    auto bad = f.call("ask_ai_chat", R"({"message":3})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid args `message` for command `ask_ai_chat`: invalid type: integer `3`, expected a string");
}

TEST(Router, every_request_is_answered_exactly_once)
{
    Fixture f;
    // Atomic, because ask_ai_chat may answer from a pool thread while the other answers are
    // counted on this one.
    std::atomic<int> answers { 0 };
    auto counting = [&] { return Responder([&](CommandResult) { ++answers; }); };
    // Four ways to an answer: a handler that succeeds, an unknown name, a handler that throws and
    // an asynchronous task.
    for (auto const* name : { "set_avatar_size", "nope", "failing_command", "ask_ai_chat" }) {
        CommandRequest request;
        request.name = name;
        // One text serves all four, as keys a command does not declare are ignored.
        request.args_json = R"({"size":2,"message":"m"})";
        f.router.dispatch(std::move(request), counting());
    }
    // Waits for the asynchronous task. Without it the count could be read while that answer is
    // still to come.
    f.runtime.join();
    EXPECT_EQ(answers.load(), 4);

    // A responder dropped without an answer still rejects its call once.
    std::vector<std::string> dropped;
    {
        // The responder goes out of scope at the closing brace without having been used, and its
        // destructor must then give an error result.
        Responder responder([&](CommandResult result) { dropped.push_back(result.error()); });
    }
    ASSERT_EQ(dropped.size(), 1u);

    // A second answer is ignored.
    int count = 0;
    Responder twice([&](CommandResult) { ++count; });
    twice.respond(Json(1));
    twice.respond(Json(2));
    EXPECT_EQ(count, 1);
}

TEST(Router, an_exception_in_a_command_becomes_its_error)
{
    Fixture f;
    auto result = f.call("failing_command", "{}");
    ASSERT_FALSE(result.ok());
    // The answer is the command's name, " failed: " and the exception's what() text.
    EXPECT_EQ(result.error(), "failing_command failed: boom");
}

TEST(Router, results_with_invalid_utf8_are_written_with_replacements)
{
    // The byte 0xFF cannot occur in UTF-8 and is written as U+FFFD, the bytes EF BF BD. The
    // literals are split because a "b" right after \xff or \xBD would be read as another hex
    // digit.
    EXPECT_EQ(dump_json(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(CommandTableRows, application_table_answers_about)
{
    // The one test here on the application's own table instead of test_table.
    auto table = build_command_table();
    FakeApp app;
    AsyncRuntime runtime(1);
    Router router(table, app, runtime);
    std::optional<CommandResult> answer;
    CommandRequest request;
    request.name = "get_app_about";
    request.args_json = R"({"ignored":true})";
    // The answer is read straight after dispatch with no wait, so it relies on get_app_about
    // answering inside the call.
    router.dispatch(std::move(request), Responder([&](CommandResult result) { answer = std::move(result); }));
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value()["name"], "Mirevan");
    EXPECT_EQ(answer->value()["version"], "0.3.1");
    // The first key shows that the object keeps the order in which its fields were written.
    EXPECT_EQ(answer->value().begin().key(), "name");
}

TEST(Router, queued_commands_answer_null_once_queued_and_report_what_fails_later)
{
    Fixture f;
    // The list is a global shared by the whole program, so what an earlier run left in it has to
    // go first.
    queued_failures.clear();
    f.app.defer_main_work = true;
    // The answer comes before the work has run, and is null even though the
    // work will fail.
    EXPECT_EQ(f.call("queued_work", R"({"fail":true})").value(), Json(nullptr));
    ASSERT_EQ(f.app.posted.size(), 1u);
    EXPECT_TRUE(queued_failures.empty());
    // Runs the work but leaves it in the list, which is why the count is still 1 after the bad
    // arguments below.
    f.app.posted[0]();
    EXPECT_EQ(queued_failures, std::vector<std::string> { "queued work: refused" });

    // Bad arguments are the caller's error and queue nothing.
    EXPECT_EQ(f.call("queued_work", R"({"fail":"yes"})").error(),
        "invalid args `fail` for command `queued_work`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(f.app.posted.size(), 1u);

    // A loop that takes no work: the action name and the shell's text.
    f.app.loop_gone = true;
    // With fail set to false the handler could not have refused, so the error comes from the
    // queueing itself. The caller gets it directly, and the failure function is not called again.
    EXPECT_EQ(f.call("queued_work", R"({"fail":false})").error(), "queued work: the event loop is not running");
    EXPECT_EQ(queued_failures.size(), 1u);
}
