/*
 * Builds a JSON tree from parser events and counts nesting and size on the way, so a text over a
 * limit stops the parse early. read_json runs the parser with a JsonTreeBuilder, whose event
 * methods return false to stop it. m_frames is the stack of open containers: place() puts a value
 * into the innermost one, or into m_root when none is open, and key() must have chosen the slot
 * before a value arrives in an object. Lone surrogate escapes are replaced before the parser sees
 * the text.
 */
#include "core/json_reader.hpp"

namespace mirevan {

namespace {

// Objects up to this many keys are searched for a repeated key one by one;
// larger ones get an index so that adding a key stays constant time.
constexpr std::size_t linear_key_search_limit = 16;

// An ordered object is a vector of key and value pairs underneath. Working on it directly avoids
// the object's own key search, so key() has to keep the keys unique.
Json::object_t::Container& members(Json& object) { return object.get_ref<Json::object_t&>(); }

std::string size_text(std::size_t bytes)
{
    // Only whole multiples are shortened: 67108864 gives `64 MiB`, while 1000 stays `1000 bytes`.
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}

std::string json_too_deep_text(std::size_t max_depth)
{
    return "recursion limit exceeded (more than " + std::to_string(max_depth) + " levels)";
}

std::string json_too_large_text(std::size_t max_bytes) { return "too large (more than " + size_text(max_bytes) + ")"; }

JsonTreeBuilder::JsonTreeBuilder(JsonLimits limits)
    : m_limits(limits)
{
}

bool JsonTreeBuilder::key(string_t& key)
{
    if (!charge(key.size()))
        return false;
    auto& frame = m_frames.back();
    auto& list = members(*frame.node);
    std::optional<std::size_t> existing;
    if (list.size() <= linear_key_search_limit) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].first == key) {
                existing = i;
                break;
            }
        }
    } else {
        // Built once, when a key arrives with 17 members already present; later keys must be added
        // to it one by one.
        if (frame.index.empty()) {
            frame.index.reserve(list.size() * 2);
            for (std::size_t i = 0; i < list.size(); ++i)
                frame.index.emplace(list[i].first, i);
        }
        if (auto it = frame.index.find(key); it != frame.index.end())
            existing = it->second;
    }
    m_key_repeated = existing.has_value();
    if (existing) {
        frame.slot = *existing;
        return true;
    }
    frame.slot = list.size();
    // The index takes its copy of the key before the next statement moves the key away.
    if (!frame.index.empty())
        frame.index.emplace(key, frame.slot);
    // The null holds the place until place() overwrites it with the member's value.
    list.emplace_back(std::move(key), Json());
    return true;
}

bool JsonTreeBuilder::charge(std::size_t bytes)
{
    // The count never goes down, so a value later replaced through a repeated key still counts.
    // Reaching the limit exactly is allowed.
    m_bytes += bytes;
    if (m_bytes > m_limits.max_bytes)
        return fail(json_too_large_text(m_limits.max_bytes));
    return true;
}

bool JsonTreeBuilder::check_depth(std::size_t depth)
{
    if (depth > m_limits.max_depth)
        return fail(json_too_deep_text(m_limits.max_depth));
    return true;
}

bool JsonTreeBuilder::fail(std::string reason)
{
    if (!m_error)
        m_error = std::move(reason);
    return false;
}

Json& JsonTreeBuilder::place(Json value)
{
    if (m_frames.empty()) {
        m_root = std::move(value);
        return m_root;
    }
    auto& frame = m_frames.back();
    if (frame.node->is_array()) {
        auto& list = frame.node->get_ref<Json::array_t&>();
        list.push_back(std::move(value));
        return list.back();
    }
    auto& slot = members(*frame.node)[frame.slot].second;
    slot = std::move(value);
    return slot;
}

bool JsonTreeBuilder::put(Json value, std::size_t bytes)
{
    if (!charge(bytes))
        return false;
    place(std::move(value));
    return true;
}

bool JsonTreeBuilder::open(Json container)
{
    // The 1 counts the container being opened: at a limit of 128, the 129th nested one is refused.
    if (!check_depth(m_frames.size() + 1) || !charge(8))
        return false;
    // The container lives in its parent's storage, which does not grow while
    // the container is open.
    Json& node = place(std::move(container));
    m_frames.push_back(Frame { &node, 0, {} });
    return true;
}

bool JsonTreeBuilder::close()
{
    // With the frame gone, nothing points to the closed container any more, so its parent may grow
    // and move it.
    m_frames.pop_back();
    return true;
}

namespace {

std::optional<char32_t> hex_unit(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<char32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<char32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text)
{
    // A backslash occurs only inside strings in valid JSON; in any other
    // text the parser refuses it anyway, so the scan need not follow quotes.
    std::optional<std::string> repaired;
    std::size_t at = text.find('\\');
    while (at != std::string_view::npos && at + 1 < text.size()) {
        if (text[at + 1] != 'u') {
            // Any other escape is two characters long, an escaped
            // backslash included.
            at = text.find('\\', at + 2);
            continue;
        }
        auto unit = hex_unit(text, at + 2);
        std::size_t next = at + 6;
        bool lone = false;
        if (unit && is_high_surrogate(*unit)) {
            auto low = next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u' ? hex_unit(text, next + 2) : std::nullopt;
            if (low && is_low_surrogate(*low))
                next += 6;
            else
                lone = true;
        } else if (unit && is_low_surrogate(*unit)) {
            lone = true;
        } else if (!unit) {
            // Malformed digits are left as they are for the parser to refuse.
            next = at + 2;
        }
        if (lone) {
            // The copy is made at the first lone surrogate only. Positions found in `text` stay
            // valid in it, because four digits replace four.
            if (!repaired)
                repaired.emplace(text);
            repaired->replace(at + 2, 4, "fffd");
        }
        at = text.find('\\', next);
    }
    return repaired;
}

Result<Json> read_json(std::string_view text, JsonLimits limits)
{
    JsonTreeBuilder builder(limits);
    if (!parse_json_events(text, builder))
        return make_error(builder.error().value_or("invalid JSON"));
    return builder.take();
}

}
