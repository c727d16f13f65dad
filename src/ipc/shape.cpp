/*
 * Builds descriptions of JSON values and checks values against them. The builders return shared,
 * read-only nodes, and larger shapes hold references to smaller ones. check_shape walks
 * description and value together and carries the path of the current place, so that an error can
 * say where it arose. It stops at the first mismatch, except among alternatives, where it tries
 * the options in turn and keeps the most telling error.
 */
#include "ipc/shape.hpp"

#include <cmath>

namespace mirevan::ipc {

ShapeField const* Shape::field(std::string_view key) const
{
    // The result points into this shape's own list, so it must not outlive the shape. With a
    // repeated key the first entry wins.
    for (auto const& field : fields) {
        if (field.key == key)
            return &field;
    }
    return nullptr;
}

namespace shape {

namespace {

ShapeRef make(Shape::Kind kind)
{
    auto out = std::make_shared<Shape>();
    out->kind = kind;
    return out;
}

}

ShapeRef number() { return make(Shape::Kind::Number); }
ShapeRef integer() { return make(Shape::Kind::Integer); }
ShapeRef boolean() { return make(Shape::Kind::Boolean); }
ShapeRef text() { return make(Shape::Kind::Text); }
ShapeRef null() { return make(Shape::Kind::Null); }
ShapeRef any() { return make(Shape::Kind::Any); }

ShapeRef literal(Json value)
{
    auto out = std::make_shared<Shape>();
    out->kind = Shape::Kind::Literal;
    out->literals.push_back(std::move(value));
    return out;
}

ShapeRef words(std::vector<std::string> const& texts)
{
    auto out = std::make_shared<Shape>();
    out->kind = Shape::Kind::Literal;
    for (auto const& text : texts)
        out->literals.emplace_back(text);
    return out;
}

ShapeRef list(ShapeRef item)
{
    auto out = std::make_shared<Shape>();
    out->kind = Shape::Kind::List;
    out->item = std::move(item);
    return out;
}

ShapeRef object(std::vector<ShapeField> fields)
{
    auto out = std::make_shared<Shape>();
    out->kind = Shape::Kind::Object;
    out->fields = std::move(fields);
    return out;
}

ShapeRef map(ShapeRef item)
{
    auto out = std::make_shared<Shape>();
    out->kind = Shape::Kind::Map;
    out->item = std::move(item);
    return out;
}

ShapeRef one_of(std::vector<ShapeRef> options)
{
    auto out = std::make_shared<Shape>();
    out->kind = Shape::Kind::OneOf;
    out->options = std::move(options);
    return out;
}

// Null comes second, so on equal depth the error of the given shape is kept: the text "a" against
// nullable(number()) gives "a number expected", not "null expected".
ShapeRef nullable(ShapeRef shape) { return one_of({ std::move(shape), null() }); }

ShapeRef named(std::string name, ShapeRef shape)
{
    // Copies the node, because the given one may be shared and must not be renamed for its other
    // holders. The child shapes stay shared. The reference must not be null.
    auto out = std::make_shared<Shape>(*shape);
    out->name = std::move(name);
    return out;
}

ShapeField required(std::string key, ShapeRef shape) { return { std::move(key), std::move(shape), false }; }
ShapeField optional(std::string key, ShapeRef shape) { return { std::move(key), std::move(shape), true }; }

ShapeRef rect()
{
    return object({ required("x", number()), required("y", number()), required("width", number()), required("height", number()) });
}

}

namespace {

// The ": " after the place is also what the OneOf case searches for when it compares errors.
Result<void> fails(std::string const& where, std::string const& what) { return make_error(where + ": " + what); }

}

Result<void> check_shape(Shape const& shape, Json const& value, std::string const& where)
{
    using Kind = Shape::Kind;
    switch (shape.kind) {
    case Kind::Any:
        return {};
    case Kind::Null:
        return value.is_null() ? Result<void> {} : fails(where, "null expected");
    case Kind::Number:
        return value.is_number() ? Result<void> {} : fails(where, "a number expected");
    case Kind::Integer:
        // Takes 3.0 as whole but not 3.5. No range is checked, so 1e300 passes too.
        if (value.is_number_integer() || (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>()))
            return {};
        return fails(where, "a whole number expected");
    case Kind::Boolean:
        return value.is_boolean() ? Result<void> {} : fails(where, "true or false expected");
    case Kind::Text:
        return value.is_string() ? Result<void> {} : fails(where, "a text expected");
    case Kind::Literal:
        for (auto const& literal : shape.literals) {
            if (literal == value)
                return {};
        }
        return fails(where, dump_json(value) + " is not one of the values it takes");
    case Kind::List:
        if (!value.is_array())
            return fails(where, "a list expected");
        for (std::size_t i = 0; i < value.size(); ++i)
            MIREVAN_TRY(check_shape(*shape.item, value[i], where + "[" + std::to_string(i) + "]"));
        return {};
    case Kind::Map:
        if (!value.is_object())
            return fails(where, "an object expected");
        for (auto const& [key, item] : value.items())
            MIREVAN_TRY(check_shape(*shape.item, item, where + "." + key));
        return {};
    case Kind::Object:
        if (!value.is_object())
            return fails(where, "an object expected");
        // Unknown keys are looked for before missing ones, so a misspelt key is itself reported:
        // {"widht": 1} against rect() fails at "value.widht", not at the missing "x".
        for (auto const& [key, item] : value.items()) {
            if (!shape.field(key))
                return fails(where + "." + key, "a key that is not read");
        }
        for (auto const& field : shape.fields) {
            auto it = value.find(field.key);
            if (it == value.end()) {
                // Only absence is excused: an optional field that is present must fit its shape,
                // so null passes only where that shape takes null.
                if (field.optional)
                    continue;
                return fails(where + "." + field.key, "missing");
            }
            MIREVAN_TRY(check_shape(*field.shape, *it, where + "." + field.key));
        }
        return {};
    case Kind::OneOf: {
        // The error of the option the value means: not one whose fixed
        // field (a literal, as `visible: false`) it contradicts; of those,
        // the one that names the deepest place.
        auto contradicts = [&](Shape const& option) {
            if (option.kind != Kind::Object || !value.is_object())
                return false;
            for (auto const& field : option.fields) {
                auto it = value.find(field.key);
                // An absent key contradicts nothing; only a present value that differs from the
                // literal does.
                if (field.shape->kind == Kind::Literal && it != value.end() && !check_shape(*field.shape, *it, where))
                    return true;
            }
            return false;
        };
        // Measures the place by its length in characters: "value.items[0]: a text expected" gives
        // 14.
        auto depth = [](std::string const& error) { return error.substr(0, error.find(": ")).size(); };
        std::string best;
        bool best_contradicted = true;
        for (auto const& option : shape.options) {
            auto checked = check_shape(*option, value, where);
            if (checked)
                return {};
            bool const contradicted = contradicts(*option);
            // On a tie the earlier option stays. Take {visible: true, x: "a"} against {visible:
            // false} and {visible: true, x: number}: both errors lie at "value.x", but the first
            // option is contradicted, so the second one's "a number expected" replaces it.
            if (best.empty() || (best_contradicted && !contradicted)
                || (contradicted == best_contradicted && depth(checked.error()) > depth(best))) {
                best = checked.error();
                best_contradicted = contradicted;
            }
        }
        return make_error(best.empty() ? where + ": no shape takes it" : best);
    }
    }
    return {};
}

}
