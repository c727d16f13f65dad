#pragma once

// A control socket for the end-to-end tests, enabled only when the
// environment names one (MIREVAN_TEST_SOCKET): each line is a JSON request
// {"id", "op": "eval", "label", "js"} that runs the script in that window's
// page (as the body of an async function) and answers one JSON line
// {"id", "ok", "value"} or {"id", "ok": false, "error"}; {"op": "windows"}
// lists the windows with their X11 ids; {"op": "create_window", "label",
// "page"} opens one more window. The socket is created 0600.

#include <string>

namespace mirevan::shell {

class Application;

void start_test_control(Application& app, std::string const& socket_path);

}
