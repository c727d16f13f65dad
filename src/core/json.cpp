/*
 * Turns JSON values into text, whole or as a short phrase for messages; the phrases for numbers
 * and strings embed the compact one-line dump, so they show the value as JSON would write it.
 */
#include "core/json.hpp"

namespace mirevan {

std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(Json const& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_value(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + dump_json(value) + "`";
    case Json::value_t::number_float:
        return "floating point `" + dump_json(value) + "`";
    case Json::value_t::string:
        // No backticks here, since the dump already sets the text in double quotes and escapes it.
        return "string " + dump_json(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "unknown value";
}

}
