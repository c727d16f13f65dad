#pragma once

// The sprite sheet the pet showed last, kept in the data folder: the next
// start decodes it off the main thread while the pet page's web process
// starts, so that the page's first frame does not wait for the decode. It
// is a hint: a sheet the page no longer asks for costs one decode.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::shell {

inline constexpr std::string_view shown_sheet_file_name = "pet-sheet-shown";

// The sheet URL the last start showed, if any. Main thread.
std::optional<std::string> read_shown_sheet(std::filesystem::path const& data_dir);

// Notes the sheet URL the pet shows now; a URL other than the one noted
// last is written to the data folder off the main thread. Main thread.
void note_shown_sheet(std::filesystem::path const& data_dir, std::string const& url);

}
