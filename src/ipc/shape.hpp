#pragma once

// How a structured value that crosses the bridge looks: the fields a
// command's reader takes from a page's record and the fields a command's
// answer holds. Each reader keeps its description beside it; the command
// table carries both, the build writes the descriptions out as the pages'
// TypeScript types (tools/command_list.cpp), and the contract tests check
// that each reader takes what its description says. A description says
// which keys and kinds a value has, not the ranges its reader enforces.

#include "core/json.hpp"
#include "core/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace mirevan::ipc {

struct Shape;
using ShapeRef = std::shared_ptr<Shape const>;

struct ShapeField {
    std::string key;
    ShapeRef shape;
    // May be left out (the reader takes its default).
    bool optional { false };
};

struct Shape {
    enum class Kind {
        Number,  // any JSON number
        Integer, // a whole JSON number
        Boolean,
        Text,
        Null,
        Any,     // any value: the reader takes it as it is
        Literal, // one of `literals` (texts or true/false)
        List,    // a list of `item`
        Object,  // `fields`; other keys are not read
        Map,     // any keys, each holding an `item`
        OneOf,   // one of `options`
    };
    Kind kind { Kind::Any };
    std::vector<Json> literals;
    ShapeRef item;
    std::vector<ShapeField> fields;
    std::vector<ShapeRef> options;
    // Set: the pages get this shape as a type of this name.
    std::string name;

    ShapeField const* field(std::string_view key) const;
};

namespace shape {

ShapeRef number();
ShapeRef integer();
ShapeRef boolean();
ShapeRef text();
ShapeRef null();
ShapeRef any();
ShapeRef literal(Json value);
ShapeRef words(std::vector<std::string> const& texts);
ShapeRef list(ShapeRef item);
ShapeRef object(std::vector<ShapeField> fields);
ShapeRef map(ShapeRef item);
ShapeRef one_of(std::vector<ShapeRef> options);
// The shape, or null.
ShapeRef nullable(ShapeRef shape);
// The same shape under a type name of its own.
ShapeRef named(std::string name, ShapeRef shape);

ShapeField required(std::string key, ShapeRef shape);
ShapeField optional(std::string key, ShapeRef shape);

// The four numbers of a rectangle: x, y, width, height.
ShapeRef rect();

}

// Whether `value` has the shape: every required field present, no key an
// object's shape does not read, each value of its kind. The error names the
// first place that differs ("scene.tokens[0].radius: a number expected").
Result<void> check_shape(Shape const& shape, Json const& value, std::string const& where = "value");

}
