/*
 * Checks the joiner that puts a bridge message back together from slices, and the UTF-16 count it
 * relies on. A slice carries its stream number, its offset and the full message length, both in
 * UTF-16 units, and its text. Slices must follow one another from offset 0; the joiner answers
 * with an empty optional until the last one, then hands over the whole text. A refused slice also
 * drops what was held, so the sender has to start again. `Join` bundles a joiner with limits that
 * know one command.
 */
#include "ipc/bridge_slices.hpp"
#include "ipc/command_table.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using namespace mirevan::ipc;

namespace {

struct Join {
    // Must be declared before `limits`: members are initialized in declaration order, and the
    // initializer of `limits` registers a command in this table.
    CommandTable table;
    BridgeLimits limits;
    SliceJoiner joiner;

    Join()
        : limits(with_language(table))
    {
    }

    // Static because it runs while the object is still being built. It adds the command first and
    // then derives the limits, so they include the 65536 byte cap of `set_language`.
    static BridgeLimits with_language(CommandTable& table)
    {
        table.add({ "set_language", CommandMode::Sync, { { "language", ArgType::Text } }, [](CommandCall&) -> CommandResult { return Json(nullptr); } });
        return default_bridge_limits(table);
    }

    Result<std::optional<SlicedText>> add(std::uint64_t stream, std::uint64_t at, std::uint64_t length, std::string text)
    {
        return joiner.add({ stream, at, length, std::move(text) }, limits);
    }

    // Sends `text` (`length` UTF-16 units) in slices cut at the byte offsets
    // given; the answer to the last slice.
    Result<std::optional<SlicedText>> send(std::uint64_t stream, std::string const& text, std::vector<std::size_t> cuts)
    {
        // The end of the text is the final cut, so one cut at 30 gives two slices, 0 to 30 and 30
        // to the end.
        cuts.push_back(text.size());
        auto const length = utf16_units(text);
        std::size_t from = 0;
        std::uint64_t at = 0;
        Result<std::optional<SlicedText>> last = std::optional<SlicedText>();
        for (auto cut : cuts) {
            auto slice = text.substr(from, cut - from);
            last = add(stream, at, length, slice);
            // Stops at a refusal or at a finished message; `*last` tests the optional inside the
            // result.
            if (!last || *last)
                return last;
            // Two positions advance side by side: `from` in bytes for cutting the string, `at` in
            // UTF-16 units for the joiner. They drift apart after the first non-ASCII character.
            at += utf16_units(slice);
            from = cut;
        }
        return last;
    }
};

std::string const refused_language = "invalid args `language` for command `set_language`: the arguments are larger than 65536 bytes";

}

TEST(BridgeSlices, counts_utf16_units_of_utf8)
{
    EXPECT_EQ(utf16_units(""), 0u);
    EXPECT_EQ(utf16_units("abc"), 3u);
    EXPECT_EQ(utf16_units("é中"), 2u);
    // One unit each for the letters and a surrogate pair for the emoji: 1 + 2 + 1 = 4, although
    // the UTF-8 text has 6 bytes.
    EXPECT_EQ(utf16_units("a\U0001F600b"), 4u);
}

TEST(BridgeSlices, joins_slices_in_order_into_the_message)
{
    Join join;
    std::string const text = R"({"kind":"emit","event":"x","payload":"é)" + std::string(100, 'a') + "\U0001F600\"}";
    // Each slice is acknowledged with nothing until the last, which gives
    // the whole text; the same joiner takes the next message.
    for (std::uint64_t stream : { 1, 2 }) {
        // The cuts fall between characters; the last 6 bytes are the 4 of the emoji plus the quote
        // and brace. The first slice is just `{"kind":"e`, which is already enough to be accepted
        // as the beginning of a message.
        auto joined = join.send(stream, text, { 10, 50, text.size() - 6 });
        ASSERT_TRUE(joined.ok()) << joined.error();
        ASSERT_TRUE(joined->has_value());
        EXPECT_EQ(std::move(**joined).join(), text);
        EXPECT_FALSE(join.joiner.joining());
    }
    // A first slice drops a message left unfinished.
    ASSERT_TRUE(join.add(3, 0, text.size() + 10, text.substr(0, 20)).ok());
    auto next = join.send(4, text, { 30 });
    ASSERT_TRUE(next.ok() && next->has_value()) << (next.ok() ? "" : next.error());
    EXPECT_EQ(std::move(**next).join(), text);
}

TEST(BridgeSlices, refuses_a_message_past_its_cap_before_keeping_it)
{
    Join join;
    // The command stands before the arguments, so the first slice already tells the joiner which
    // cap applies.
    std::string const head = R"({"kind":"invoke","command":"set_language","args":"{\"language\":\")";
    // Declared past what set_language takes: refused at the first slice.
    auto declared = join.add(1, 0, 100u * 1024 * 1024, head);
    ASSERT_FALSE(declared.ok());
    EXPECT_EQ(declared.error(), refused_language);
    EXPECT_FALSE(join.joiner.joining());
    // Declared within it in UTF-16 units, but two bytes of UTF-8 each:
    // refused at the slice that passes it, which is not kept.
    std::string const letters = [] { std::string text; for (int i = 0; i < 40000; ++i) text += "é"; return text; }();
    auto const length = utf16_units(head) + 2 * 40000;
    // Makes sure the declared length is below 4096 + 2 * 65536 = 135168 and cannot be the cause of
    // the refusal. A slice of letters has 40000 units but 80000 bytes, so the first one fits and
    // the second, at over 160000 bytes, does not; hence the count of 2 below.
    ASSERT_LT(length, 4096u + 2 * 65536);
    ASSERT_TRUE(join.add(2, 0, length, head).ok());
    std::uint64_t at = utf16_units(head);
    Result<std::optional<SlicedText>> answer = std::optional<SlicedText>();
    int slices = 0;
    // The bound of 4 ends the loop even if no slice is refused.
    while (answer.ok() && slices < 4) {
        answer = join.add(2, at, length, letters);
        at += 40000;
        ++slices;
    }
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), refused_language);
    EXPECT_EQ(slices, 2);
    EXPECT_FALSE(join.joiner.joining());
    // Past any message's limit, for any message.
    auto any = join.add(3, 0, 1u << 30, R"({"kind":"emit","event":"x","payload":")");
    ASSERT_FALSE(any.ok());
    EXPECT_TRUE(any.error().starts_with("malformed bridge message: ")) << any.error();
}

TEST(BridgeSlices, drops_a_malformed_or_broken_off_message)
{
    std::string const start = R"({"kind":"emit","event":"x","payload":")";
    struct Case {
        char const* what;
        std::uint64_t stream;
        std::uint64_t at;
        std::uint64_t length;
        std::string text;
        char const* error;
    };
    // `start` is plain ASCII, so its units equal its bytes, and this is the offset at which a
    // correct second slice would go on.
    auto const units = utf16_units(start);
    std::vector<Case> const cases {
        { "a slice that skips ahead", 1, units + 1, 1000, "abc", "a slice out of order" },
        { "a slice of another message", 2, units, 1000, "abc", "a slice out of order" },
        { "a slice that says another length", 1, units, 999, "abc", "a slice out of order" },
        { "a slice past the length", 1, units, 1000, std::string(1000, 'a'), "a slice past the message's length" },
        { "an empty slice", 1, units, 1000, "", "a slice must hold 1 to 65536 characters" },
        { "a slice too long", 1, units, 1u << 20, std::string(bridge_slice_units + 1, 'a'), "a slice must hold 1 to 65536 characters" },
        { "a first slice that is not a message", 1, 0, 1000, std::string(100, 'x'), "a sliced message must begin with its kind" },
    };
    // Each case gets a fresh joiner with a good first slice for stream 1 and length 1000, then one
    // bad slice. The follow-up at the end would have been the correct next slice, and its refusal
    // shows that the message was dropped.
    for (auto const& test : cases) {
        Join join;
        ASSERT_TRUE(join.add(1, 0, 1000, start).ok());
        auto answer = join.add(test.stream, test.at, test.length, test.text);
        ASSERT_FALSE(answer.ok()) << test.what;
        EXPECT_EQ(answer.error(), std::string("malformed bridge message: ") + test.error) << test.what;
        // Nothing is held, and the message cannot go on.
        EXPECT_FALSE(join.joiner.joining()) << test.what;
        EXPECT_FALSE(join.add(1, units, 1000, "abc").ok()) << test.what;
    }
    // A slice that goes on nothing.
    Join join;
    auto orphan = join.add(1, 10, 1000, "abc");
    ASSERT_FALSE(orphan.ok());
    EXPECT_EQ(orphan.error(), "malformed bridge message: a slice out of order");
}
