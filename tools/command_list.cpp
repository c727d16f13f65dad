// Writes the native command table for the pages. The first file named on
// the command line gets the names of every command as a sorted JSON list
// (the page tests check that every command a page calls exists); the
// second, when named, a TypeScript module with each command's argument keys
// and types (a structured argument's fields from the description its reader
// keeps beside it), the answers the commands describe, and the names of the
// events that cross the bridge, which the pages' `invoke`, `listen` and
// `emit` are typed on, so that the type checker refuses a command, an
// argument, a payload field or an event the program does not have, and an
// answer field it does not write. The module is
// rewritten only when it changes, so that an unrelated native change does
// not rebuild the pages. The third, when named, gets the configuration's
// ranges (config/limits.hpp) for the pages' own clamps, so that both sides
// keep one table. The fourth, when named, gets the sprite's shadows
// (desktop/sprite_shadows.hpp) as CSS custom properties for the pet page.

#include "app/commands.hpp"
#include "config/limits.hpp"
#include "core/event_names.hpp"
#include "core/json.hpp"
#include "desktop/sprite_shadows.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mirevan::ipc::ArgSpec;
using mirevan::ipc::ArgType;

// Writes shapes as TypeScript types. A named shape becomes a type of its
// own, written once; two different shapes under one name are an error of
// the native tables.
class ShapeWriter {
public:
    std::string type(mirevan::ipc::Shape const& shape, bool define = false)
    {
        using Kind = mirevan::ipc::Shape::Kind;
        if (!shape.name.empty() && !define) {
            define_named(shape);
            return shape.name;
        }
        switch (shape.kind) {
        case Kind::Number:
        case Kind::Integer:
            return "number";
        case Kind::Boolean:
            return "boolean";
        case Kind::Text:
            return "string";
        case Kind::Null:
            return "null";
        case Kind::Any:
            return "unknown";
        case Kind::Literal: {
            std::string out;
            for (auto const& literal : shape.literals)
                out += (out.empty() ? "" : " | ") + mirevan::dump_json(literal);
            return out;
        }
        case Kind::List:
            return "Array<" + type(*shape.item) + ">";
        case Kind::Map:
            return "{ [key: string]: " + type(*shape.item) + " }";
        case Kind::Object: {
            std::string out = "{ ";
            for (std::size_t i = 0; i < shape.fields.size(); ++i) {
                auto const& field = shape.fields[i];
                out += (i ? "; " : "") + mirevan::dump_json(mirevan::Json(field.key)) + (field.optional ? "?: " : ": ") + type(*field.shape);
            }
            return out + (shape.fields.empty() ? "}" : " }");
        }
        case Kind::OneOf: {
            std::string out;
            for (auto const& option : shape.options)
                out += (out.empty() ? "" : " | ") + type(*option);
            return out;
        }
        }
        return "unknown";
    }

    // The shape as data, for the page tests' check of a value against it:
    // named shapes by reference.
    mirevan::Json data(mirevan::ipc::Shape const& shape, bool define = false)
    {
        using Kind = mirevan::ipc::Shape::Kind;
        using mirevan::Json;
        if (!shape.name.empty() && !define) {
            define_named(shape);
            return Json { { "ref", shape.name } };
        }
        static constexpr char const* kinds[] = { "number", "integer", "boolean", "text", "null", "any", "literal", "list", "object", "map", "oneOf" };
        Json out { { "kind", kinds[static_cast<int>(shape.kind)] } };
        switch (shape.kind) {
        case Kind::Literal:
            out["values"] = Json(shape.literals);
            break;
        case Kind::List:
        case Kind::Map:
            out["item"] = data(*shape.item);
            break;
        case Kind::Object: {
            Json fields = Json::array();
            for (auto const& field : shape.fields)
                fields.push_back(Json { { "key", field.key }, { "optional", field.optional }, { "shape", data(*field.shape) } });
            out["fields"] = std::move(fields);
            break;
        }
        case Kind::OneOf: {
            Json options = Json::array();
            for (auto const& option : shape.options)
                options.push_back(data(*option));
            out["options"] = std::move(options);
            break;
        }
        default:
            break;
        }
        return out;
    }

    // Every named shape met so far (and those they name), by name.
    std::map<std::string, mirevan::ipc::Shape const*> const& named() const { return m_named; }

    bool ok() const { return m_ok; }

private:
    void define_named(mirevan::ipc::Shape const& shape)
    {
        auto [it, added] = m_named.emplace(shape.name, &shape);
        if (added) {
            // The shapes it names, too.
            (void)type(shape, true);
            return;
        }
        if (it->second != &shape && type(*it->second, true) != type(shape, true)) {
            std::fprintf(stderr, "two different shapes are named %s\n", shape.name.c_str());
            m_ok = false;
        }
    }

    std::map<std::string, mirevan::ipc::Shape const*> m_named;
    bool m_ok { true };
};

// The page-side property of one argument, as the argument decoder reads it:
// optional kinds may be absent or null, every other key is required.
std::string property(ArgSpec const& arg, ShapeWriter& shapes)
{
    auto const key = mirevan::dump_json(mirevan::Json(std::string(arg.key)));
    switch (arg.type) {
    case ArgType::Number:
        return key + ": number";
    case ArgType::Boolean:
        return key + ": boolean";
    case ArgType::Text:
        return key + ": string";
    case ArgType::OptionalText:
        return key + "?: string | null";
    case ArgType::OptionalCount:
        return key + "?: number | null";
    case ArgType::ByteList:
        // A list of byte values, or the same bytes as one base64 text.
        return key + ": readonly number[] | string";
    case ArgType::AnyJson:
    case ArgType::Record:
        // Read by the owning module's reader, which gives its own errors;
        // typed when the reader describes what it takes.
        return key + ": " + (arg.shape ? shapes.type(*arg.shape) : "unknown");
    }
    return key + ": unknown";
}

std::string typescript_module(mirevan::ipc::CommandTable const& table, std::vector<std::string> const& names, bool& ok)
{
    ShapeWriter shapes;
    std::ostringstream out;
    out << "// Generated by the build from the native command table (tools/command_list.cpp).\n"
           "// Do not edit: rename or change a command in its native table, or a field\n"
           "// in the description beside its reader, instead.\n"
           "\n"
           "// The arguments object of each native command.\n"
           "export type NativeCommandArgs = {\n";
    for (auto const& name : names) {
        auto const* spec = table.find(name);
        out << "  " << mirevan::dump_json(mirevan::Json(name)) << ": ";
        if (spec->args.empty()) {
            out << "Record<string, never>;\n";
            continue;
        }
        out << "{ ";
        for (std::size_t i = 0; i < spec->args.size(); ++i)
            out << (i ? "; " : "") << property(spec->args[i], shapes);
        out << " };\n";
    }
    out << "};\n"
           "\n"
           "export type NativeCommand = keyof NativeCommandArgs;\n"
           "\n"
           "// What each native command answers; unknown where the command does not\n"
           "// describe its answer.\n"
           "export type NativeCommandResults = {\n";
    for (auto const& name : names) {
        auto const* spec = table.find(name);
        out << "  " << mirevan::dump_json(mirevan::Json(name)) << ": " << (spec->result ? shapes.type(*spec->result) : "unknown") << ";\n";
    }
    out << "};\n"
           "\n"
           "// The events that cross the bridge.\n"
           "export type BridgeEventName =\n";
    for (std::size_t i = 0; i < mirevan::events::all.size(); ++i) {
        out << "  | " << mirevan::dump_json(mirevan::Json(std::string(mirevan::events::all[i])))
            << (i + 1 == mirevan::events::all.size() ? ";\n" : "\n");
    }
    // Each described argument's shape as data, by command and key.
    mirevan::Json arg_data = mirevan::Json::object();
    for (auto const& name : names) {
        for (auto const& arg : table.find(name)->args) {
            if (arg.shape)
                arg_data[name][std::string(arg.key)] = shapes.data(*arg.shape);
        }
    }
    // The named shapes, each once; writing one may meet more.
    std::set<std::string> written;
    std::ostringstream types;
    mirevan::Json data = mirevan::Json::object();
    for (bool more = true; more;) {
        more = false;
        auto const named = shapes.named();
        for (auto const& [name, shape] : named) {
            if (!written.insert(name).second)
                continue;
            more = true;
            types << "\nexport type " << name << " = " << shapes.type(*shape, true) << ";\n";
            data[name] = shapes.data(*shape, true);
        }
    }
    out << types.str()
        << "\n"
           "// The same shapes as data, for the page tests' check of a value against\n"
           "// what the shell reads.\n"
           "export const NATIVE_SHAPES: Record<string, unknown> = "
        << mirevan::dump_json(data)
        << ";\n"
           "\n"
           "// The shapes of the described arguments, by command and key.\n"
           "export const NATIVE_ARG_SHAPES: Record<string, Record<string, unknown>> = "
        << mirevan::dump_json(arg_data) << ";\n";
    ok = shapes.ok();
    return out.str();
}

std::string number(double value) { return mirevan::dump_json(mirevan::Json(value)); }

std::string limit(mirevan::config::Limit const& limit)
{
    return "{ low: " + number(limit.low) + ", high: " + number(limit.high) + ", fallback: " + number(limit.fallback) + " }";
}

std::string bounds(mirevan::config::BoundsLimit const& bounds)
{
    return "{ floor: " + number(bounds.floor) + ", ceiling: " + number(bounds.ceiling) + ", lowFallback: " + number(bounds.low_fallback) + " }";
}

std::string limits_module()
{
    namespace config = mirevan::config;
    std::ostringstream out;
    out << "// Generated by the build from the native configuration ranges (src/config/limits.hpp).\n"
           "// Do not edit: change a range in that table instead.\n"
           "\n"
           "// A setting kept within [low, high]; a value that is not a finite number becomes the fallback.\n"
           "export type ConfigLimit = { readonly low: number; readonly high: number; readonly fallback: number };\n"
           "\n"
           "export const BUBBLE_SCALE_LIMIT: ConfigLimit = "
        << limit(config::bubble_scale_limit) << ";\n"
        << "export const BUBBLE_TEXT_SIZE_LIMIT: ConfigLimit = " << limit(config::bubble_text_size_limit) << ";\n"
        << "export const LIVELINESS_LIMIT: ConfigLimit = " << limit(config::liveliness_limit) << ";\n"
        << "\n"
        << "// A setting that carries its own bounds: the lower bound is kept within [floor, ceiling] (one that is\n"
        << "// not a positive number becomes lowFallback), the upper bound within [lower bound, ceiling].\n"
        << "export type BoundsLimit = { readonly floor: number; readonly ceiling: number; readonly lowFallback: number };\n"
        << "\n"
        << "export const AVATAR_SIZE_BOUNDS: BoundsLimit = " << bounds(config::avatar_size_bounds) << ";\n"
        << "// An avatar max_size at or below this is taken for a mistake and becomes the ceiling.\n"
        << "export const SMALLEST_AVATAR_MAX_SIZE = " << number(config::smallest_avatar_max_size) << ";\n";
    return out.str();
}

// drop-shadow(0 10px 16px rgb(32 40 58 / 0.22))
std::string css_drop_shadow(mirevan::desktop::SpriteShadow const& shadow)
{
    return "drop-shadow(0 " + std::to_string(shadow.offset_y) + "px " + std::to_string(shadow.blur_radius) + "px rgb("
        + std::to_string(shadow.red) + " " + std::to_string(shadow.green) + " " + std::to_string(shadow.blue) + " / " + number(shadow.alpha)
        + "))";
}

std::string shadows_stylesheet()
{
    return "/* Generated by the build from the native sprite shadows (src/desktop/sprite_shadows.hpp).\n"
           "   Do not edit: change a shadow in that table instead. */\n"
           ":root {\n"
           "  --pet-sprite-shadow: "
        + css_drop_shadow(mirevan::desktop::sprite_drop_shadow)
        + ";\n"
          "  --pet-sprite-focus-glow: "
        + css_drop_shadow(mirevan::desktop::sprite_focus_glow) + ";\n}\n";
}

bool write_file(char const* path, std::string const& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    return true;
}

bool write_if_changed(char const* path, std::string const& text)
{
    std::ifstream in(path);
    if (in) {
        std::ostringstream current;
        current << in.rdbuf();
        if (current.str() == text)
            return true;
    }
    return write_file(path, text);
}

}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: mirevan_command_list OUTPUT.json [COMMANDS.ts [LIMITS.ts [SHADOWS.css]]]\n");
        return 2;
    }
    auto table = mirevan::build_command_table();
    std::vector<std::string> names;
    for (auto name : table.names())
        names.emplace_back(name);
    std::sort(names.begin(), names.end());
    if (!write_file(argv[1], mirevan::dump_json(mirevan::Json(names)) + "\n"))
        return 1;
    if (argc >= 3) {
        bool ok = true;
        auto module = typescript_module(table, names, ok);
        if (!ok || !write_if_changed(argv[2], module))
            return 1;
    }
    if (argc >= 4 && !write_if_changed(argv[3], limits_module()))
        return 1;
    if (argc == 5 && !write_if_changed(argv[4], shadows_stylesheet()))
        return 1;
    return 0;
}
