// Writes the names of every native command, as a sorted JSON list, to the
// file named on the command line. The build runs it so that the page tests
// can check that every command a page calls exists.

#include "app/commands.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mirevan_command_list OUTPUT.json\n");
        return 2;
    }
    auto table = mirevan::build_command_table();
    std::vector<std::string> names;
    for (auto name : table.names())
        names.emplace_back(name);
    std::sort(names.begin(), names.end());
    std::ofstream out(argv[1], std::ios::trunc);
    out << mirevan::dump_json(mirevan::Json(names)) << "\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
