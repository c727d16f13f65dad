/*
 * Registration fills both the row store and the length index; lookups read only the index, and
 * listing reads only the store, in order of registration.
 */
#include "ipc/command_table.hpp"

#include <stdexcept>

namespace mirevan::ipc {

void CommandTable::add(CommandSpec spec)
{
    // A bad row is a programming error caught by the first test run.
    if (spec.name.empty() || spec.name.size() > max_name_length)
        throw std::logic_error("command name length out of range");
    if (find(spec.name))
        throw std::logic_error("command registered twice: " + std::string(spec.name));
    auto& row = m_rows.emplace_back(std::move(spec));
    // The stored pointer stays valid as rows are added, since a deque's emplace_back moves no
    // existing element.
    m_by_length[row.name.size()].push_back(&row);
}

CommandSpec const* CommandTable::find(std::string_view name) const
{
    if (name.empty() || name.size() > max_name_length)
        return nullptr;
    for (auto const* row : m_by_length[name.size()]) {
        if (row->name == name)
            return row;
    }
    return nullptr;
}

std::vector<std::string_view> CommandTable::names() const
{
    std::vector<std::string_view> result;
    for (auto const& row : m_rows)
        result.push_back(row.name);
    return result;
}

}
