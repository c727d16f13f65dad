#include "shell/shown_sheet.hpp"

#include "core/files.hpp"

#include <cstdio>
#include <thread>

namespace mirevan::shell {

namespace {

// A URL is a few hundred bytes at most; anything longer is not ours.
constexpr std::size_t most_bytes = 4096;

// The URL the file holds (or is being written with).
std::string noted;

}

std::optional<std::string> read_shown_sheet(std::filesystem::path const& data_dir)
{
    auto text = read_text_file(data_dir / std::string(shown_sheet_file_name), most_bytes);
    if (!text || text->empty())
        return std::nullopt;
    noted = *text;
    return noted;
}

void note_shown_sheet(std::filesystem::path const& data_dir, std::string const& url)
{
    if (url.empty() || url == noted)
        return;
    noted = url;
    std::thread([path = data_dir / std::string(shown_sheet_file_name), url] {
        if (auto written = write_file_atomically(path, url); !written)
            std::fprintf(stderr, "warning: the pet's sheet is not remembered for the next start: %s\n", written.error().c_str());
    }).detach();
}

}
