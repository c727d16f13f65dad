#pragma once

// How the language setting reaches the tray without the configuration
// knowing the tray: the tray is also the TrayRelabeler service, and
// set_language calls it after a successful change.

#include <string>

namespace mirevan::config {

class TrayRelabeler {
public:
    virtual ~TrayRelabeler() = default;

    // Relabels every tray item in this language ("zh-CN" picks the Chinese
    // labels, anything else the English ones). Must not throw; failures are
    // the tray's to ignore.
    virtual void relabel(std::string const& language) = 0;
};

}
