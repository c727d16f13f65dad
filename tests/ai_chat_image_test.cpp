/*
 * Checks the way of a question's text and image from intake to answer: a data URL or screenshot
 * file becomes an `AiChatImage`, `build_prompt` adds a note about it, and the text helpers cut
 * streamed answers into new pieces and judge empty or failed ones. The image tests work on real
 * files under `ImageFolders`, since the rules depend on canonical paths, links and the first bytes
 * of a file. The intake table pairs each input with either an exact error or a check of the
 * result. The remaining tests cover strict base64 decoding and the Unicode trimming and cutting
 * helpers.
 */
#include "ai_chat/image.hpp"
#include "ai_chat/text.hpp"
#include "core/text.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::test::TempDir;

namespace {

std::string const png_signature("\x89PNG\r\n\x1A\n", 8);
// Built from the constant above, which works because objects in one source file are initialised in
// the order they are written; it must stay below `png_signature`.
std::string const png_data_url = "data:image/png;base64," + base64_encode(png_signature + "pixels");

// A data folder with a screenshots folder, as the capture leaves it.
struct ImageFolders {
    // Declared first because members are initialised in this order and the two paths below are
    // derived from it.
    TempDir root;
    std::filesystem::path screenshots = screenshots_dir(ai_state_dir(root.path() / "data"));
    std::filesystem::path outside = root.path() / "outside";

    ImageFolders()
    {
        std::filesystem::create_directories(screenshots);
        std::filesystem::create_directories(outside);
    }

    // Returns the path as text, the form `ai_chat_image` takes and quotes in its errors.
    std::string write(std::filesystem::path const& folder, std::string const& name, std::string const& bytes) const
    {
        auto path = folder / name;
        EXPECT_TRUE(write_file_atomically(path, bytes).ok());
        return path.string();
    }
};

// One row of the intake table. With `error` set, `check` may be null because the loop moves on
// before calling it; without `error` it must be callable, since calling an empty std::function
// throws.
struct IntakeCase {
    char const* name;
    std::optional<std::string> data_url;
    std::optional<std::string> path;
    // An expected error text, or a check of the image (none for no image).
    std::optional<std::string> error;
    std::function<void(std::optional<AiChatImage> const&)> check;
};

}

TEST(AiChatImageIntake, takes_data_urls_and_screenshot_files_by_the_rules)
{
    ImageFolders f;
    // Named .jpg but starting like a PNG, to show that the bytes decide before the extension does.
    auto const shot = f.write(f.screenshots, "window-context-1.jpg", png_signature + "body");
    // The image reports the canonical path, which can differ from the written one when the
    // temporary folder lies behind a link.
    auto const real_shot = std::filesystem::canonical(shot).string();
    // Without a known signature the extension decides, whatever its case.
    auto const unknown_jpeg = f.write(f.screenshots, "plain.JPEG", "no signature");
    auto const gif = f.write(f.screenshots, "anim.gif", "GIF89a");
    // The length 16 is given because the literal holds four zero bytes, at the first of which the
    // string would otherwise end: 4 for `RIFF`, 4 zeros, 8 for the rest. The .bin name gives no
    // help, so the type must come from the bytes.
    auto const webp = f.write(f.screenshots, "w.bin", std::string("RIFF\0\0\0\0WEBPVP8 ", 16));
    auto const secret = f.write(f.outside, "secret.png", png_signature);
    // Lies inside the screenshots folder by name but leads out of it, so a check of the unresolved
    // path would let it through.
    std::filesystem::create_symlink(secret, f.screenshots / "link.png");
    std::filesystem::create_directories(f.screenshots / "folder");
    // The signature takes 8 bytes, so limit - 8 filler bytes make exactly 12582912, and the next
    // file's limit - 7 make 12582913, the first size refused.
    auto const exact = f.write(f.screenshots, "exact.png", png_signature + std::string(image_file_limit - 8, 'x'));
    auto const over = f.write(f.screenshots, "over.png", png_signature + std::string(image_file_limit - 7, 'x'));
    // Three steps up lead from the screenshots folder to the temporary root, so the path names the
    // existing secret.png; that is why the expected error is about the place and not about a
    // missing file.
    auto const escape = (f.screenshots / ".." / ".." / ".." / "outside" / "secret.png").string();

    auto no_image = [](std::optional<AiChatImage> const& image) { EXPECT_FALSE(image); };
    // Makes a check for a usable image. It captures `type` and `path` by value because the
    // returned lambda runs after these parameters are gone.
    auto media = [](std::string type, std::optional<std::string> path) {
        return [type, path](std::optional<AiChatImage> const& image) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->media_type, type);
            EXPECT_EQ(image->file_path, path);
            EXPECT_TRUE(image->data_url.starts_with("data:" + type + ";base64,"));
        };
    };

    // A data URL takes precedence: a bad path beside it is dropped without an error, while the
    // same kind of path alone is refused. The reverse does not hold: an invalid data URL fails
    // even beside a good screenshot. Payload and file limits match, as 12582912 bytes become
    // 16777216 base64 characters (4 for every 3 bytes), and one character more is refused.
    std::vector<IntakeCase> cases {
        { "neither", std::nullopt, std::nullopt, std::nullopt, no_image },
        { "both blank", " ", "\t", std::nullopt, no_image },
        { "data url with a screenshot path keeps the path unread", "  " + png_data_url + " ", "  " + shot + "  ", std::nullopt,
            [&](std::optional<AiChatImage> const& image) {
                // A failed ASSERT leaves just this lambda, but that is enough to keep the lines
                // below from dereferencing a missing image.
                ASSERT_TRUE(image);
                EXPECT_EQ(image->data_url, png_data_url);
                EXPECT_EQ(image->media_type, "image/png");
                EXPECT_EQ(image->file_path, real_shot);
            } },
        { "data url drops a path that is missing", png_data_url, " /no/such/file.png ", std::nullopt, media("image/png", std::nullopt) },
        { "data url drops a path outside the screenshots", png_data_url, secret, std::nullopt, media("image/png", std::nullopt) },
        { "data url wins over a broken path", png_data_url, f.screenshots.string() + "/folder", std::nullopt, media("image/png", std::nullopt) },
        { "media type image/jpg", "data:image/jpg;base64,AAAA", shot, "invalid screenshot image data url", nullptr },
        { "upper-case scheme", "DATA:image/png;base64,AAAA", std::nullopt, "invalid screenshot image data url", nullptr },
        { "no base64 marker", "data:image/png,AAAA", std::nullopt, "invalid screenshot image data url", nullptr },
        { "oversized data url", "data:image/png;base64," + std::string(image_data_url_payload_limit + 1, 'A'), std::nullopt,
            "screenshot image data url is too large: 16777217 bytes (limit: 16777216 bytes)", nullptr },
        { "screenshot file, content wins over the name", " ", shot, std::nullopt, media("image/png", real_shot) },
        { "no signature, upper-case extension", std::nullopt, unknown_jpeg, std::nullopt,
            media("image/jpeg", std::filesystem::canonical(unknown_jpeg).string()) },
        { "webp signature", std::nullopt, webp, std::nullopt, media("image/webp", std::filesystem::canonical(webp).string()) },
        { "unsupported type", std::nullopt, gif, "unsupported image attachment type for " + gif + " (expected png, jpg, or webp)", nullptr },
        { "exactly the limit", std::nullopt, exact, std::nullopt, media("image/png", std::filesystem::canonical(exact).string()) },
        { "one byte over the limit", std::nullopt, over, "image attachment is too large: 12582913 bytes (limit: 12582912 bytes)", nullptr },
        { "a folder", std::nullopt, (f.screenshots / "folder").string(), "image attachment path is not a file: " + (f.screenshots / "folder").string(),
            nullptr },
        { "missing file", std::nullopt, (f.screenshots / "gone.png").string(),
            "image attachment path is not readable: " + (f.screenshots / "gone.png").string() + " (No such file or directory)", nullptr },
        { "file outside the screenshots", std::nullopt, secret, "image attachment path is outside the screenshots folder: " + secret, nullptr },
        { "link leading out", std::nullopt, (f.screenshots / "link.png").string(),
            "image attachment path is outside the screenshots folder: " + (f.screenshots / "link.png").string(), nullptr },
        { "dot-dot leading out", std::nullopt, escape, "image attachment path is outside the screenshots folder: " + escape, nullptr },
    };
    for (auto const& c : cases) {
        // The ASSERTs in this loop end the whole test, so later rows do not run after one fails;
        // the trace names the row that stopped it.
        SCOPED_TRACE(c.name);
        auto image = ai_chat_image(c.data_url, c.path, f.screenshots);
        if (c.error) {
            ASSERT_FALSE(image.ok());
            EXPECT_EQ(image.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(image.ok()) << image.error();
        c.check(*image);
    }
}

TEST(AiChatImageIntake, file_image_carries_the_whole_file_in_base64)
{
    ImageFolders f;
    // A zero byte, 0xff and 0x10 follow the signature, 11 bytes in all, so handling the content as
    // a C string would show in the comparison.
    std::string const bytes = png_signature + std::string("\0\xff\x10", 3);
    auto path = f.write(f.screenshots, "a.png", bytes);
    auto image = ai_chat_image(std::nullopt, path, f.screenshots);
    // Two layers are tested: the Result must hold a value, and the optional inside it must hold an
    // image.
    ASSERT_TRUE(image.ok() && *image);
    auto decoded = image_data_url_bytes((*image)->data_url);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes);
}

TEST(AiChatPrompt, builds_the_instructions_the_image_note_and_the_trimmed_message)
{
    // The message is trimmed before it is appended. The blank line, the label and `hello` make 13
    // characters, so the whole prompt is 476 + 13 = 489 long.
    auto plain = build_prompt("  hello  \n", std::nullopt);
    EXPECT_TRUE(plain.ends_with("Do not mention or explain the hidden marker.\n\nUser: hello"));
    // The fixed instructions are 476 characters long.
    EXPECT_EQ(plain.size(), 476 + std::string("\n\nUser: hello").size());
    EXPECT_EQ(plain.find("attached image"), std::string::npos);

    AiChatImage image { png_data_url, "image/png", std::nullopt };
    // An empty message is accepted and the prompt then ends in the bare label. The image note goes
    // between the fixed instructions and the user's line, and leaves out the saved-at sentence
    // while `file_path` is unset.
    auto without_path = build_prompt("", image);
    EXPECT_NE(without_path.find("hidden marker.\nThe request includes an attached image."), std::string::npos);
    EXPECT_EQ(without_path.find("The image is also saved at: "), std::string::npos);
    EXPECT_NE(without_path.find("user's text.\nWhen visual location cues would help the user"), std::string::npos);
    EXPECT_NE(without_path.find(R"([[mirevan_osd:{"n":1,"x":500,"y":500,"label":"short label"}]])"), std::string::npos);
    EXPECT_TRUE(without_path.ends_with("so do not describe or explain the markers.\n\nUser: "));

    // With a path, the extra sentence joins the same line and the marker instructions still start
    // a new one.
    image.file_path = "/data/ai-chat/screenshots/s.jpg";
    auto with_path = build_prompt("q", image);
    EXPECT_NE(with_path.find("Use the image together with the user's text. The image is also saved at: /data/ai-chat/screenshots/s.jpg\nWhen"),
        std::string::npos);
}

TEST(AiChatAnswerText, incremental_deltas_pass_only_what_is_new)
{
    struct Case {
        char const* last;
        char const* text;
        std::vector<std::string> passed;
        char const* last_after;
    };
    // `last` is the text so far and `text` the next full version of it. If the new text continues
    // the old, just the tail goes out: `Hel` then `Hello` gives `lo`. If it does not, as with
    // `Bye`, the whole text goes out. Empty text sends nothing but still resets `last`.
    Case const cases[] = {
        { "Hel", "Hello", { "lo" }, "Hello" },
        { "Hello", "Hello", {}, "Hello" },
        { "Hello", "Bye", { "Bye" }, "Bye" },
        { "Hello", "", {}, "" },
        { "", "Hi", { "Hi" }, "Hi" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.last) + " -> " + c.text);
        std::vector<std::string> passed;
        std::string last = c.last;
        emit_incremental_delta(c.text, last, [&](std::string piece) { passed.push_back(std::move(piece)); });
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(last, c.last_after);
    }
    // An empty callback is accepted, and `last` moves on all the same, so the next piece would be
    // cut from the newest text.
    std::string last = "Hel";
    emit_incremental_delta("Hello", last, OnDelta {});
    EXPECT_EQ(last, "Hello");

    std::vector<std::string> pieces;
    OnDelta collect = [&](std::string piece) { pieces.push_back(std::move(piece)); };
    // Drops the empty piece only; blanks can be part of a streamed answer and go through
    // unchanged.
    emit_optional_delta("", collect);
    emit_optional_delta(" x ", collect);
    EXPECT_EQ(pieces, std::vector<std::string>({ " x " }));
}

TEST(AiChatAnswerText, empty_answers_and_error_messages)
{
    // U+3000 counts as white space too, so this answer is blank. An answer with visible text is
    // returned untrimmed.
    auto blank = non_empty_answer(" \n\t\u3000", "opencode");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "empty opencode response");
    EXPECT_EQ(*non_empty_answer(" hi ", "codex"), " hi ");

    // Only a string under `message` is used, even an empty one. A number, a bare string or a null
    // pointer gives the fallback.
    Json const with_message = { { "message", "boom" } };
    Json const numeric_message = { { "message", 5 } };
    Json const empty_message = { { "message", "" } };
    Json const text = "boom";
    EXPECT_EQ(error_message(&with_message, "fallback"), "boom");
    EXPECT_EQ(error_message(&numeric_message, "fallback"), "fallback");
    EXPECT_EQ(error_message(&empty_message, "fallback"), "");
    EXPECT_EQ(error_message(&text, "fallback"), "fallback");
    EXPECT_EQ(error_message(nullptr, "fallback"), "fallback");
}

TEST(AiChatAnswerText, data_url_payloads_must_be_canonical_base64)
{
    EXPECT_EQ(*image_data_url_bytes("data:image/png;base64,aGk="), "hi");
    EXPECT_EQ(*image_data_url_bytes("data:image/png;base64,"), "");
    EXPECT_EQ(image_data_url_bytes("data:image/png,aGk=").error(), "invalid image data url");
    // Variants of `aGk=`, which is `hi`: padding missing, spare bits set, a space inside, padding
    // in the middle, padding doubled. In `aGl=` three characters carry 18 bits for 2 bytes, and
    // `l` (37) sets the last of the 2 spare bits where `k` (36) leaves them zero.
    for (auto const* payload : { "aGk", "aGl=", "aG k=", "a=Gk", "aGk==" }) {
        SCOPED_TRACE(payload);
        // The odd prefix shows that the decoder looks for `;base64,` and not for a media type, so
        // each failure comes from the payload.
        auto bytes = image_data_url_bytes(std::string("x;base64,") + payload);
        ASSERT_FALSE(bytes.ok());
        EXPECT_TRUE(bytes.error().starts_with("invalid image base64 payload: "));
    }
}

TEST(AiChatText, trims_unicode_white_space_and_repairs_utf8)
{
    EXPECT_EQ(text::trim("\u00a0\u3000 a b\u2028\n"), "a b");
    // An invalid byte is not white space and is left as it is; repairing is a separate step.
    EXPECT_EQ(text::trim("\xff "), "\xff");
    EXPECT_TRUE(text::is_blank("\u2003\u205f"));
    // The literal is split because `\xffb` would be read as one hexadecimal escape. The lone 0xff
    // and the cut-off pair 0xe2 0x82 each become one U+FFFD.
    EXPECT_EQ(text::replace_invalid_utf8("a\xff" "b\xe2\x82"), "a\uFFFDb\uFFFD");
    EXPECT_EQ(text::prefix_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    // Each of these characters takes 2 bytes, so a cut at 3 would split the second; the result
    // falls back to 2 bytes.
    EXPECT_EQ(text::prefix_bytes("\u00e9\u00e9", 3), "\u00e9");
    auto uuid = random_uuid_v4();
    // 36 is 32 hexadecimal digits and 4 dashes, and the version digit stands at index 14, after 8
    // + 1 + 4 + 1 characters.
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(uuid, random_uuid_v4());
}
