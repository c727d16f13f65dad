#include "ipc/args.hpp"

#include "core/strict_json.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace mirevan::ipc {

namespace {

// Byte lists are streamed into vectors while the arguments are parsed, so an
// avatar upload of many megabytes never becomes a JSON tree of millions of
// nodes.
struct ByteListState {
    ArgSpec const* spec { nullptr };
    ByteList list;
    bool is_array { false };
    std::optional<std::string> error;
};

struct ParsedArgs {
    Json object = Json::object();
    std::unordered_map<std::string, ByteListState> byte_lists;
    // The first repeated field inside each top-level argument: records are
    // read like structs, which refuse a field given twice.
    std::unordered_map<std::string, std::string> duplicate_fields;
    std::optional<std::string> parse_error;
};

std::optional<std::string> byte_item_error(Json const& item)
{
    if (item.is_number_unsigned()) {
        if (item.get<std::uint64_t>() > 255)
            return "invalid value: " + describe_json_value(item) + ", expected u8";
        return std::nullopt;
    }
    if (item.is_number_integer()) {
        if (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
            return "invalid value: " + describe_json_value(item) + ", expected u8";
        return std::nullopt;
    }
    return "invalid type: " + describe_json_value(item) + ", expected u8";
}

ParsedArgs parse_args(CommandSpec const& spec, std::string const& text)
{
    ParsedArgs parsed;
    for (auto const& arg : spec.args) {
        if (arg.type == ArgType::ByteList)
            parsed.byte_lists[std::string(arg.key)].spec = &arg;
    }

    ByteListState* active = nullptr;
    std::string current_key;
    bool top_is_object = false;
    // Keys seen in each open object below the top level.
    ObjectKeys open_objects;

    auto callback = [&](int depth, Json::parse_event_t event, Json& value) -> bool {
        using Event = Json::parse_event_t;
        if (depth == 0 && event == Event::object_start)
            top_is_object = true;
        if (!top_is_object)
            return true;
        if (depth == 1 && event == Event::key) {
            current_key = value.get<std::string>();
            active = nullptr;
            return true;
        }
        if (!active && depth >= 1) {
            if (event == Event::object_start) {
                open_objects.open_object();
            } else if (event == Event::object_end) {
                open_objects.close_object();
            } else if (event == Event::key) {
                auto const& key = value.get_ref<std::string const&>();
                if (!open_objects.add(key))
                    parsed.duplicate_fields.try_emplace(current_key, duplicate_field_text(key));
            }
        }
        if (depth == 1 && event == Event::array_start) {
            auto it = parsed.byte_lists.find(current_key);
            if (it != parsed.byte_lists.end()) {
                active = &it->second;
                active->is_array = true;
                active->list = {};
                active->error.reset();
            }
            return true;
        }
        if (active && depth == 2) {
            // An element of a byte list: check it, keep it, drop it from the tree.
            if (event == Event::object_start || event == Event::array_start) {
                if (!active->error)
                    active->error = std::string("invalid type: ") + (event == Event::object_start ? "map" : "sequence") + ", expected u8";
                return false;
            }
            if (event == Event::value) {
                if (!active->error) {
                    if (auto error = byte_item_error(value))
                        active->error = std::move(error);
                }
                if (!active->error && active->list.bytes.size() < active->spec->max_bytes)
                    active->list.bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
                ++active->list.total_count;
                return false;
            }
            return true;
        }
        if (active && depth == 1 && event == Event::array_end)
            active = nullptr;
        return true;
    };

    try {
        auto result = Json::parse(text, callback, true, false);
        if (result.is_object())
            parsed.object = std::move(result);
    } catch (Json::exception const& error) {
        parsed.parse_error = error.what();
    }
    return parsed;
}

std::optional<std::string> expect_reason(Json const& value, std::string_view expected)
{
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

Result<Args> decode_args(CommandSpec const& spec, CommandRequest const& request)
{
    std::vector<ArgValue> values;
    values.reserve(spec.args.size());
    if (spec.args.empty())
        return Args(std::move(values));

    auto fail = [&](ArgSpec const& arg, std::string const& reason) {
        return make_error(invalid_args_text(spec.name, arg.key, reason));
    };

    if (request.raw_bytes_payload) {
        auto const& arg = spec.args.front();
        return fail(arg, "command " + std::string(spec.name) + " expected a value for key " + std::string(arg.key) + " but the IPC call used a bytes payload");
    }

    auto parsed = parse_args(spec, request.args_json);
    if (parsed.parse_error)
        return fail(spec.args.front(), "invalid JSON arguments: " + *parsed.parse_error);

    for (auto const& arg : spec.args) {
        auto const key = std::string(arg.key);
        auto it = parsed.object.find(key);
        bool const present = it != parsed.object.end();
        auto missing = [&] { return fail(arg, "command " + std::string(spec.name) + " missing required key " + key); };

        switch (arg.type) {
        case ArgType::Number:
            if (!present || it->is_null())
                return missing();
            if (!it->is_number())
                return fail(arg, *expect_reason(*it, "f64"));
            values.emplace_back(it->get<double>());
            break;
        case ArgType::Boolean:
            if (!present || it->is_null())
                return missing();
            if (!it->is_boolean())
                return fail(arg, *expect_reason(*it, "a boolean"));
            values.emplace_back(it->get<bool>());
            break;
        case ArgType::Text:
            if (!present || it->is_null())
                return missing();
            if (!it->is_string())
                return fail(arg, *expect_reason(*it, "a string"));
            values.emplace_back(it->get<std::string>());
            break;
        case ArgType::OptionalText:
            if (!present || it->is_null()) {
                values.emplace_back(std::optional<std::string>());
                break;
            }
            if (!it->is_string())
                return fail(arg, *expect_reason(*it, "a string"));
            values.emplace_back(std::optional<std::string>(it->get<std::string>()));
            break;
        case ArgType::OptionalCount:
            if (!present || it->is_null()) {
                values.emplace_back(std::optional<std::uint64_t>());
                break;
            }
            if (it->is_number_unsigned()) {
                values.emplace_back(std::optional<std::uint64_t>(it->get<std::uint64_t>()));
                break;
            }
            if (it->is_number_integer())
                return fail(arg, "invalid value: " + describe_json_value(*it) + ", expected usize");
            return fail(arg, *expect_reason(*it, "usize"));
        case ArgType::ByteList: {
            if (!present || it->is_null())
                return missing();
            auto& state = parsed.byte_lists[key];
            if (!it->is_array() || !state.is_array)
                return fail(arg, *expect_reason(*it, "a sequence"));
            if (state.error)
                return fail(arg, *state.error);
            values.emplace_back(std::move(state.list));
            break;
        }
        case ArgType::AnyJson:
            if (!present)
                return missing();
            values.emplace_back(std::move(*it));
            break;
        case ArgType::Record: {
            if (!present || it->is_null())
                return missing();
            if (!arg.reader)
                return fail(arg, "no reader for this record");
            if (auto duplicate = parsed.duplicate_fields.find(key); duplicate != parsed.duplicate_fields.end())
                return fail(arg, duplicate->second);
            auto record = arg.reader(*it);
            if (!record)
                return fail(arg, record.error());
            values.emplace_back(std::move(record).value());
            break;
        }
        }
    }
    return Args(std::move(values));
}

}
