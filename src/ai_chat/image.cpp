/*
 * Turns what the pages supply for a question, a data URL or a path, into one checked AiChatImage,
 * and builds the prompt and request JSON around it. Both routes end in the same shape: a data URL
 * with one of three media types, plus a saved path when one was located. build_prompt,
 * image_attachment_payload and image_content_parts then read that value without checking it again,
 * so new checks belong in ai_chat_image. The remaining helpers shape answers and errors, and the
 * one piece of state between calls, last_text, is held by the caller.
 */
#include "ai_chat/image.hpp"

#include "ai_chat/text.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view system_text
    = "You are Mirevan, a concise desktop pet assistant. Reply in the user's language. Put the complete answer first; it will be shown "
      "in the chat dialog. Then append exactly one hidden summary marker line as the final line in this format: "
      "[[mirevan_summary:{\"text\":\"short bubble summary\"}]]. The summary must be plain text, no Markdown, no line breaks, and no more "
      "than 80 characters because it is shown in a small desktop speech bubble. Do not mention or explain the hidden marker.";

constexpr std::string_view image_note_text
    = "\nThe request includes an attached image. It may be a user-selected image or a screenshot of the first non-Mirevan window under "
      "the desktop pet. Use the image together with the user's text.";

// Location markers are asked for before the summary marker so that the summary stays the final
// line, as system_text demands. The leading line break matters because build_prompt appends this
// directly to the preceding text.
constexpr std::string_view marker_note_text
    = "\nWhen visual location cues would help the user, append one hidden location marker line per relevant spot, immediately before "
      "the summary marker line, each in this format: [[mirevan_osd:{\"n\":1,\"x\":500,\"y\":500,\"label\":\"short label\"}]]. Emit at "
      "most five markers; number them with \"n\" starting at 1 and incrementing (1,2,3,4,5) in the order the user should look. Use "
      "normalized BBOX coordinates from 0 to 1000, with origin at the top-left of the attached image. Mirevan maps x/1000 and y/1000 to "
      "the captured desktop area before moving near those coordinates, so do not describe or explain the markers.";

constexpr std::string_view base64_marker = ";base64,";

// Compares whole path components, so "/a/shots-old/x.png" is not inside "/a/shots" although the
// strings share a prefix. The folder itself does not count as inside. Nothing is resolved here, so
// both paths must already be canonical.
bool is_inside(fs::path const& path, fs::path const& folder)
{
    auto folder_it = folder.begin();
    auto path_it = path.begin();
    for (; folder_it != folder.end(); ++folder_it, ++path_it) {
        if (path_it == path.end() || *path_it != *folder_it)
            return false;
    }
    return path_it != path.end();
}

// The real location of a file given by the pages, when it lies in the
// screenshots folder. Symbolic links and ".." are resolved first, so a
// path cannot leave the folder by naming its way out.
Result<fs::path> locate_screenshot(std::string const& shown, fs::path const& screenshots_folder)
{
    std::error_code ec;
    auto real = fs::canonical(fs::path(shown), ec);
    if (ec)
        return make_error("image attachment path is not readable: " + shown + " (" + ec.message() + ")");
    // The folder is resolved too; otherwise a folder reached through a symbolic link would never
    // match the resolved file path.
    auto folder = fs::canonical(screenshots_folder, ec);
    if (ec || !is_inside(real, folder))
        return make_error("image attachment path is outside the screenshots folder: " + shown);
    return real;
}

std::optional<std::string> sniff_media_type(std::string_view bytes)
{
    auto starts = [&](std::string_view signature) { return bytes.size() >= signature.size() && bytes.substr(0, signature.size()) == signature; };
    if (starts(std::string_view("\xFF\xD8\xFF", 3)))
        return "image/jpeg";
    if (starts(std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return "image/png";
    // Bytes 4 to 7 of a RIFF file hold its size, which varies, so they are skipped.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

std::optional<std::string> media_type_from_extension(std::string const& shown)
{
    // A copy is needed here: native() refers into the temporary path made by filename(), which is
    // gone after this statement.
    auto name = fs::path(shown).filename().native();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || !text::is_valid_utf8(name))
        return std::nullopt;
    auto extension = text::ascii_lower(text::trim(std::string_view(name).substr(dot + 1)));
    if (extension == "jpeg" || extension == "jpg")
        return "image/jpeg";
    if (extension == "png")
        return "image/png";
    if (extension == "webp")
        return "image/webp";
    return std::nullopt;
}

// The limit is checked after each 64 KiB chunk, so a file that keeps growing cannot fill memory:
// at most one chunk beyond the limit is held. A file of exactly the limit is accepted. The size in
// the error is what was read so far, not the full file size.
Result<std::string> read_limited(fs::path const& path, std::string const& shown, std::uint64_t limit)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return make_error("failed to read image attachment " + shown + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    while (true) {
        std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
        bytes.append(buffer, count);
        if (bytes.size() > limit) {
            std::fclose(file);
            return make_error("image attachment is too large: " + std::to_string(bytes.size()) + " bytes (limit: " + std::to_string(limit) + " bytes)");
        }
        // fread gives a short count only at the end or on an error. A file of exactly 65536 bytes
        // therefore takes a second read, which returns 0. errno is saved first because fclose may
        // change it.
        if (count < sizeof buffer) {
            bool failed = std::ferror(file);
            int error = errno;
            std::fclose(file);
            if (failed)
                return make_error("failed to read image attachment " + shown + ": " + std::strerror(error));
            return bytes;
        }
    }
}

}

Result<std::optional<AiChatImage>> ai_chat_image(std::optional<std::string> const& data_url, std::optional<std::string> const& image_path,
    fs::path const& screenshots_folder)
{
    auto const path = optional_trimmed(image_path);
    auto const url = optional_trimmed(data_url);
    if (url) {
        std::string_view text = *url;
        auto marker = text.find(base64_marker);
        // "data:;base64,AAAA" gets past this test with the marker at 5, giving an empty media type
        // that the next check refuses.
        if (!text.starts_with("data:") || marker == std::string_view::npos || marker < 5)
            return make_error("invalid screenshot image data url");
        auto media_type = std::string(text.substr(5, marker - 5));
        // The match is exact: "image/PNG" or a type followed by parameters, such as
        // "image/png;name=x", is refused.
        if (media_type != "image/jpeg" && media_type != "image/png" && media_type != "image/webp")
            return make_error("invalid screenshot image data url");
        // Counts base64 characters, not decoded bytes: the file limit of 12582912 bytes becomes
        // 12582912 / 3 * 4 = 16777216 characters.
        auto payload_length = text.size() - marker - base64_marker.size();
        if (payload_length > image_data_url_payload_limit)
            return make_error("screenshot image data url is too large: " + std::to_string(payload_length) + " bytes (limit: "
                + std::to_string(image_data_url_payload_limit) + " bytes)");
        AiChatImage image { *url, std::move(media_type), std::nullopt };
        // The path is only a note for the agent here; it is kept only when
        // it names a capture in the screenshots folder.
        if (path) {
            // A path that fails here is dropped without an error, since the data URL already
            // supplies the image.
            auto located = locate_screenshot(*path, screenshots_folder);
            std::error_code ec;
            if (located && fs::is_regular_file(*located, ec))
                image.file_path = located->string();
        }
        return std::optional<AiChatImage>(std::move(image));
    }
    if (!path)
        return std::optional<AiChatImage>();

    MIREVAN_TRY_ASSIGN(auto real, locate_screenshot(*path, screenshots_folder));
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0)
        return make_error("image attachment path is not readable: " + *path + " (" + std::strerror(errno) + ")");
    // Checked before opening, because fopen on a named pipe could block until a writer appears.
    if (!S_ISREG(info.st_mode))
        return make_error("image attachment path is not a file: " + *path);
    if (static_cast<std::uint64_t>(info.st_size) > image_file_limit)
        return make_error("image attachment is too large: " + std::to_string(info.st_size) + " bytes (limit: " + std::to_string(image_file_limit) + " bytes)");
    // The limit is applied again while reading, as the file may have grown since stat.
    MIREVAN_TRY_ASSIGN(auto bytes, read_limited(real, *path, image_file_limit));
    // Content decides before the name: JPEG bytes in "shot.png" give "image/jpeg". The extension
    // counts only when no signature matches.
    auto media_type = sniff_media_type(bytes);
    if (!media_type)
        media_type = media_type_from_extension(*path);
    if (!media_type)
        return make_error("unsupported image attachment type for " + *path + " (expected png, jpg, or webp)");
    AiChatImage image;
    image.data_url = "data:" + *media_type + std::string(base64_marker) + base64_encode(bytes);
    image.media_type = *media_type;
    image.file_path = real.string();
    return std::optional<AiChatImage>(std::move(image));
}

std::string build_prompt(std::string_view message, std::optional<AiChatImage> const& image)
{
    std::string prompt(system_text);
    if (image) {
        prompt += image_note_text;
        if (image->file_path) {
            prompt += " The image is also saved at: ";
            prompt += *image->file_path;
        }
        prompt += marker_note_text;
    }
    prompt += "\n\nUser: ";
    prompt += text::trim(message);
    return prompt;
}

Result<std::string> image_data_url_bytes(std::string_view data_url)
{
    auto marker = data_url.find(base64_marker);
    if (marker == std::string_view::npos)
        return make_error("invalid image data url");
    auto bytes = base64_decode_strict(data_url.substr(marker + base64_marker.size()));
    if (!bytes)
        return make_error("invalid image base64 payload: " + bytes.error());
    return std::move(bytes).value();
}

Result<std::string> non_empty_answer(std::string answer, std::string_view label)
{
    if (text::is_blank(answer))
        return make_error("empty " + std::string(label) + " response");
    return answer;
}

std::string error_message(Json const* error, std::string_view fallback)
{
    if (error && error->is_object()) {
        auto it = error->find("message");
        if (it != error->end() && it->is_string())
            return it->get<std::string>();
    }
    return std::string(fallback);
}

void emit_optional_delta(std::string const& text, OnDelta const& on_delta)
{
    // Calling an empty std::function throws, hence the test.
    if (!text.empty() && on_delta)
        on_delta(text);
}

// With last_text "Hel", the text "Hello" emits "lo"; a following "Bye" is no continuation and is
// emitted whole. A repeated text emits nothing. Start each answer with an empty last_text, and
// pass the same string every time.
void emit_incremental_delta(std::string const& text, std::string& last_text, OnDelta const& on_delta)
{
    if (text.size() >= last_text.size() && std::string_view(text).substr(0, last_text.size()) == last_text) {
        if (text.size() > last_text.size() && on_delta)
            on_delta(text.substr(last_text.size()));
    } else if (text.empty()) {
        // An empty text resets the comparison silently, so the next text is emitted whole.
        last_text.clear();
        return;
    } else if (on_delta) {
        on_delta(text);
    }
    last_text = text;
}

Json image_attachment_payload(AiChatImage const& image)
{
    Json attachment = Json::object();
    attachment["type"] = "image";
    for (auto key : { "mimeType", "mime_type" })
        attachment[key] = image.media_type;
    for (auto key : { "fileName", "filename", "name" })
        attachment[key] = "window-screenshot.png";
    // Together with "image_url" below, the data URL is copied six times, so a payload at the limit
    // makes an attachment of about 100 million characters.
    for (auto key : { "content", "dataUrl", "data_url", "imageUrl", "url" })
        attachment[key] = image.data_url;
    attachment["image_url"] = Json { { "url", image.data_url } };
    if (image.file_path) {
        for (auto key : { "path", "filePath", "file_path" })
            attachment[key] = *image.file_path;
    }
    return attachment;
}

Json image_content_parts(std::string_view text, AiChatImage const& image)
{
    return Json::array({
        Json { { "type", "text" }, { "text", std::string(text) } },
        Json { { "type", "image_url" }, { "image_url", Json { { "url", image.data_url } } } },
    });
}

}
