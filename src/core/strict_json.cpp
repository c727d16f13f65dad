#include "core/strict_json.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace mirevan {

namespace {

// Builds the document from parser events, the way the library's own DOM
// builder does, while it records repeated keys with their pointers.
class StrictBuilder : public JsonEventTypes {
public:
    StrictBuilder(StrictJsonDocument& document, std::size_t max_depth)
        : m_document(document)
        , m_max_depth(max_depth)
    {
    }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, string_t const&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key)
    {
        auto& frame = m_frames.back();
        if (!m_keys.add(key))
            m_document.repeated_keys.push_back({ frame.pointer, key });
        frame.pending_key = key;
        return true;
    }

    template<typename Exception>
    bool parse_error(std::size_t, std::string const&, Exception const& error)
    {
        m_error = json_error_text(error.what());
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    std::string const& error() const { return m_error; }

private:
    struct Frame {
        Json* node;
        std::string pointer;
        std::string pending_key;
    };

    // Places a value at the current position and returns where it now lives.
    Json* place(Json value, std::string& pointer)
    {
        if (m_frames.empty()) {
            m_document.value = std::move(value);
            pointer.clear();
            return &m_document.value;
        }
        auto& frame = m_frames.back();
        if (frame.node->is_array()) {
            pointer = frame.pointer + "/" + std::to_string(frame.node->size());
            frame.node->push_back(std::move(value));
            return &frame.node->back();
        }
        pointer = json_pointer_child(frame.pointer, frame.pending_key);
        auto& slot = (*frame.node)[frame.pending_key];
        slot = std::move(value);
        return &slot;
    }

    bool put(Json value)
    {
        std::string pointer;
        place(std::move(value), pointer);
        return true;
    }

    bool open(Json container)
    {
        if (m_frames.size() >= m_max_depth) {
            m_too_deep = true;
            return false;
        }
        std::string pointer;
        bool const is_object = container.is_object();
        Json* node = place(std::move(container), pointer);
        m_frames.push_back({ node, std::move(pointer), {} });
        if (is_object)
            m_keys.open_object();
        return true;
    }

    bool close()
    {
        if (m_frames.back().node->is_object())
            m_keys.close_object();
        m_frames.pop_back();
        return true;
    }

    StrictJsonDocument& m_document;
    std::size_t m_max_depth;
    std::vector<Frame> m_frames;
    ObjectKeys m_keys;
    bool m_too_deep { false };
    std::string m_error;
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

Result<StrictJsonDocument> parse_strict_json(std::string_view text, std::size_t max_depth)
{
    StrictJsonDocument document;
    StrictBuilder builder(document, max_depth);
    bool accepted = false;
    try {
        accepted = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (Json::exception const& error) {
        return make_error(json_error_text(error.what()));
    }
    if (!accepted) {
        if (builder.too_deep())
            return make_error("recursion limit exceeded (more than " + std::to_string(max_depth) + " levels)");
        return make_error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return document;
}

}
