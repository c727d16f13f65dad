/*
 * Parses a JSON text into a tree and records each repeated key together with the pointer of its
 * object. The reader passes every parse event on to the bounded builder, and beside it keeps a
 * stack with one frame per open object or array, from which the pointers are made. Callers later
 * look up repeated keys by that same pointer form.
 */
#include "core/strict_json.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace mirevan {

namespace {

// Builds the document with the bounded tree builder while it follows where
// each value lies, so that a repeated key is recorded with its object.
class StrictReader : public JsonTreeHandler {
public:
    StrictReader(StrictJsonDocument& document, JsonLimits limits)
        : JsonTreeHandler(limits)
        , m_document(document)
    {
    }

    // The position moves on first, then the builder takes the value; a refusal by the builder
    // becomes the result of the event.
    bool null() { return value() && m_builder.null(); }
    bool boolean(bool v) { return value() && m_builder.boolean(v); }
    bool number_integer(number_integer_t v) { return value() && m_builder.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return value() && m_builder.number_unsigned(v); }
    bool number_float(number_float_t v, string_t const& text) { return value() && m_builder.number_float(v, text); }
    bool string(string_t& v) { return value() && m_builder.string(v); }
    bool binary(binary_t& v) { return value() && m_builder.binary(v); }

    bool start_object(std::size_t size) { return open(false) && m_builder.start_object(size); }
    bool start_array(std::size_t size) { return open(true) && m_builder.start_array(size); }
    bool end_object() { return close() && m_builder.end_object(); }
    bool end_array() { return close() && m_builder.end_array(); }

    bool key(string_t& key)
    {
        auto& frame = m_frames.back();
        // Kept because an object or array that follows as this key's value needs it for its own
        // pointer.
        frame.pending_key = key;
        return add_key(key, [&](std::string const& repeated) { m_document.repeated_keys.push_back({ frame.pointer, repeated }); });
    }

private:
    struct Frame {
        std::string pointer;
        bool is_array { false };
        std::size_t next_index { 0 };
        std::string pending_key;
    };

    // The pointer of the value about to be read.
    std::string child_pointer()
    {
        // Nothing is open yet, so this is the top-level value, whose pointer is the empty string.
        if (m_frames.empty())
            return {};
        auto& frame = m_frames.back();
        // Counts the element as well as naming it. In [5, {"a":1,"a":2}] the 5 moves the index to
        // 1, the object gets "/1", and the repeat is recorded as parent "/1", key "a".
        if (frame.is_array)
            return frame.pointer + "/" + std::to_string(frame.next_index++);
        return json_pointer_child(frame.pointer, frame.pending_key);
    }

    bool value()
    {
        // A scalar never becomes a parent, so no pointer is built for it; only the index must
        // advance, or later elements would get the wrong number.
        if (!m_frames.empty() && m_frames.back().is_array)
            ++m_frames.back().next_index;
        return true;
    }

    bool open(bool is_array)
    {
        // The pointer is made before the push, while the enclosing frame is still on top.
        m_frames.push_back({ child_pointer(), is_array, 0, {} });
        return true;
    }

    bool close()
    {
        m_frames.pop_back();
        return true;
    }

    StrictJsonDocument& m_document;
    std::vector<Frame> m_frames;
};

}

std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + text::replace_invalid_utf8(key) + "`"; }

std::string json_error_text(std::string message)
{
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (message.starts_with("[json.exception.")) {
        auto end = message.find("] ");
        if (end != std::string::npos)
            message.erase(0, end + 2);
    }
    return message;
}

bool StrictJsonDocument::is_repeated(std::string_view parent, std::string_view key) const
{
    // `parent` must be written as json_pointer_child writes it, escapes included, since the
    // strings are compared as they are.
    for (auto const& repeated : repeated_keys) {
        if (repeated.parent == parent && repeated.key == key)
            return true;
    }
    return false;
}

std::optional<std::string> StrictJsonDocument::first_repeated_key(std::string_view parent) const
{
    for (auto const& repeated : repeated_keys) {
        if (repeated.parent == parent)
            return repeated.key;
    }
    return std::nullopt;
}

std::string json_pointer_child(std::string const& parent, std::string_view key)
{
    std::string pointer = parent;
    pointer.push_back('/');
    // Escapes in a single pass, so the "~" of an escape is not escaped again: the key "a/b~c"
    // under "" gives "/a~1b~0c".
    for (char c : key) {
        if (c == '~')
            pointer += "~0";
        else if (c == '/')
            pointer += "~1";
        else
            pointer.push_back(c);
    }
    return pointer;
}

Result<StrictJsonDocument> parse_strict_json(std::string_view text, JsonLimits limits)
{
    StrictJsonDocument document;
    StrictReader reader(document, limits);
    // The builder may have stopped without an error text of its own; the general text stands in
    // then.
    if (!parse_json_events(text, reader))
        return make_error(json_error_text(reader.builder().error().value_or("invalid JSON")));
    document.value = reader.builder().take();
    return document;
}

}
