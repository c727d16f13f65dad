#pragma once

#include "ipc/command.hpp"

#include <array>
#include <deque>

namespace mirevan::ipc {

// The commands the router knows. Names are matched exactly and whole; the
// name's length selects the few rows of that length, so a lookup touches
// only those and allocates nothing.
class CommandTable {
public:
    static constexpr std::size_t max_name_length = 64;

    // Adds a row. Names must be unique and at most max_name_length long.
    void add(CommandSpec spec);

    CommandSpec const* find(std::string_view name) const;

    std::vector<std::string_view> names() const;

private:
    std::deque<CommandSpec> m_rows;
    std::array<std::vector<CommandSpec const*>, max_name_length + 1> m_by_length {};
};

}
