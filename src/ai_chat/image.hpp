#pragma once

// The validated image of one question, and the prompt built around it.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

struct AiChatImage {
    // "data:" + media type + ";base64," + payload.
    std::string data_url;
    // "image/jpeg", "image/png" or "image/webp".
    std::string media_type;
    // Where the image is saved, when known.
    std::optional<std::string> file_path;
};

// Receives each new piece of answer text of a streaming question. An empty
// function stands for "no callback".
using OnDelta = std::function<void(std::string)>;

// An image file may hold at most this many bytes.
inline constexpr std::uint64_t image_file_limit = 12582912;
// A data URL may carry at most the base64 text of such a file.
inline constexpr std::size_t image_data_url_payload_limit = (image_file_limit + 2) / 3 * 4;

// Takes in the image of a question. A non-blank data URL wins and supplies
// the image; a non-blank path is then only kept as the saved location, and
// only when it names a file in the screenshots folder. Without a data URL a
// non-blank path is read, and it must name a regular file in the screenshots
// folder. With neither there is no image.
Result<std::optional<AiChatImage>> ai_chat_image(std::optional<std::string> const& data_url, std::optional<std::string> const& image_path,
    std::filesystem::path const& screenshots_folder);

// The prompt: the fixed instructions, the image note, then "User: " and the
// trimmed message.
std::string build_prompt(std::string_view message, std::optional<AiChatImage> const& image);

// The image as the attachment object that every agent runtime is sent,
// offered under each of the names the runtimes look for; the path members
// only when the image has a saved path. Always named
// "window-screenshot.png", whatever its type.
Json image_attachment_payload(AiChatImage const& image);

// [{"type": "text", "text"}, {"type": "image_url", "image_url": {"url"}}]
Json image_content_parts(std::string_view text, AiChatImage const& image);

// The bytes of a data URL's base64 payload.
Result<std::string> image_data_url_bytes(std::string_view data_url);

// The answer unchanged, or "empty <label> response" when it is blank.
Result<std::string> non_empty_answer(std::string answer, std::string_view label);

// The "message" member of an error object when it is a string, else the fallback.
std::string error_message(Json const* error, std::string_view fallback);

// Hands a non-empty text to the callback, when there is one.
void emit_optional_delta(std::string const& text, OnDelta const& on_delta);
// Hands only what is new in a growing text to the callback; a text that
// does not continue the last one is handed on whole.
void emit_incremental_delta(std::string const& text, std::string& last_text, OnDelta const& on_delta);

}
