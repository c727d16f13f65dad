/*
 * Answers line-based JSON requests from a Unix socket by running them against the live
 * application. A listening thread hands every accepted connection to a thread of its own, which
 * splits the incoming bytes into lines and answers them one after another. The windows, the tray
 * and the web views belong to the main thread, so a request posts a task there and blocks its own
 * thread on a future until the task, or a finished script, fulfils the promise. Replies carry "ok"
 * with a "value" or an "error", and the request's "id" is added just before sending.
 */
#include "shell/test_control.hpp"

#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/window_labels.hpp"
#include "desktop/tray_menu.hpp"
#include "shell/application.hpp"
#include "shell/callback_guard.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/preview_layer.hpp"
#include "shell/settings_window.hpp"
#include "shell/surface_backend.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace mirevan::shell {

namespace {

// Lives on the heap because a script can outlast the wait for it: after a timeout the promise must
// still exist for the late callback to fulfil.
struct EvalRequest {
    std::promise<Json> answer;
};

// Runs once the script's promise has settled, and takes ownership of the request, so it is freed
// on every path out.
void eval_done_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    guarded("a test script's answer", [&] {
        GError* error = nullptr;
        // A script that throws or rejects gives a null value and sets the error, whose message
        // becomes the reply.
        auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
        Json reply = Json::object();
        if (!value) {
            reply["ok"] = false;
            reply["error"] = error ? error->message : "script failed";
            if (error)
                g_error_free(error);
        } else {
            // The wrapped script returns JSON text, so an object arrives as a string to parse.
            // Text that does not parse goes back as a plain string: a function has no JSON form,
            // so it comes out as "undefined".
            GCharPtr text(jsc_value_to_string(value.get()));
            reply["ok"] = true;
            // A page's JSON may hold lone surrogate escapes: read as U+FFFD.
            if (auto parsed = read_json(text ? text.get() : "null"))
                reply["value"] = std::move(parsed).value();
            else
                reply["value"] = text ? text.get() : "";
        }
        request->answer.set_value(std::move(reply));
    });
}

// The marker overlay the shell draws, as it describes itself; null before
// the first markers.
Json marker_overlay_state(Application& app)
{
    // The cast gives null for any other backend, which then reads as no markers. Reading the
    // overlay is main-thread work, so callers come here from inside a posted task.
    auto backend = std::dynamic_pointer_cast<GtkSurfaceBackend>(app.services().get<surface_windows::SurfaceWindowBackend>());
    auto const* markers = backend ? backend->markers() : nullptr;
    return markers ? markers->describe() : Json(nullptr);
}

// Blocks until the answer is there, so it must not run on the main thread: a script's callback is
// delivered by the main loop, which the wait would hold up.
Json handle_request(Application& app, Json const& request)
{
    auto op = request.value("op", std::string());
    // The posted tasks borrow this promise by reference, which holds because each branch that
    // posts one waits for its answer before returning.
    std::promise<Json> listing;
    auto listed = listing.get_future();
    if (op == "windows") {
        auto queued = app.run_on_main([&app, &listing] {
            Json windows = Json::array();
            for (auto const& label : app.window_labels()) {
                if (auto* window = app.web_window(label)) {
                    Json entry = Json::object();
                    entry["label"] = label;
                    entry["xid"] = window->native_id();
                    entry["visible"] = window->is_visible();
                    windows.push_back(entry);
                }
            }
            // The marker overlay is no web window, but tests find it by
            // its label like the others.
            if (auto markers = marker_overlay_state(app); !markers.is_null() && markers["xid"] != 0) {
                windows.push_back(Json { { "label", std::string(screen_osd_surface_label) }, { "xid", markers["xid"] }, { "visible", markers["visible"] } });
            }
            Json reply = Json::object();
            reply["ok"] = true;
            reply["value"] = windows;
            listing.set_value(reply);
        });
        if (!queued)
            return Json { { "ok", false }, { "error", queued.error() } };
        return listed.get();
    }
    if (op == "markers") {
        // The markers drawn now: their numbers, labels and places.
        auto queued = app.run_on_main([&app, &listing] { listing.set_value(Json { { "ok", true }, { "value", marker_overlay_state(app) } }); });
        if (!queued)
            return Json { { "ok", false }, { "error", queued.error() } };
        return listed.get();
    }
    if (op == "avatar_previews") {
        // What the settings window's preview layer draws (null before it
        // was asked to draw any).
        auto label = request.value("label", std::string(menu_surface_label));
        // A missing window and one of another type both give null here, and the answer is then
        // "ok" with a null value, not an error.
        auto queued = app.run_on_main([&app, &listing, label] {
            auto const* window = dynamic_cast<SettingsWindow const*>(app.web_window(label));
            auto const* layer = window ? window->preview_layer() : nullptr;
            listing.set_value(Json { { "ok", true }, { "value", layer ? layer->report() : Json(nullptr) } });
        });
        if (!queued)
            return Json { { "ok", false }, { "error", queued.error() } };
        return listed.get();
    }
    if (op == "tray") {
        // The tray items' labels by id.
        auto queued = app.run_on_main([&app, &listing] {
            Json labels = Json::object();
            if (auto const& items = app.services().get<desktop::TrayMenuItems>()) {
                for (auto const& text : desktop::tray_items)
                    labels[std::string(text.id)] = items->label(text.item);
            }
            listing.set_value(Json { { "ok", true }, { "value", labels } });
        });
        if (!queued)
            return Json { { "ok", false }, { "error", queued.error() } };
        return listed.get();
    }
    if (op == "tray_click") {
        // A click on a tray item, as the menu delivers it.
        auto item = request.value("item", std::string());
        auto queued = app.run_on_main([&app, item, &listing] {
            Json reply { { "ok", true }, { "value", nullptr } };
            // An exception must not leave the task with the promise unset: the client's thread
            // would wait on it without end.
            try {
                app.handle_menu_event(item);
            } catch (std::exception const& error) {
                reply = Json { { "ok", false }, { "error", error.what() } };
            } catch (...) {
                reply = Json { { "ok", false }, { "error", "the menu event failed" } };
            }
            listing.set_value(reply);
        });
        if (!queued)
            return Json { { "ok", false }, { "error", queued.error() } };
        return listed.get();
    }
    if (op == "create_window") {
        // A plain extra window for tests that need a second web view.
        shell::WindowDefinition definition;
        definition.label = request.value("label", std::string("test-window"));
        definition.page = request.value("page", std::string("index.html"));
        definition.title = definition.label;
        definition.width = 200;
        definition.height = 200;
        definition.focus_at_creation = false;
        auto queued = app.run_on_main([&app, definition, &listing] {
            app.create_window(definition, make_window<WebWindow>);
            listing.set_value(Json { { "ok", true }, { "value", nullptr } });
        });
        if (!queued)
            return Json { { "ok", false }, { "error", queued.error() } };
        return listed.get();
    }
    if (op != "eval")
        return Json { { "ok", false }, { "error", "unknown op" } };

    auto label = request.value("label", std::string(pet_window_label));
    // The script becomes the body of an async function, so it may use await and return. For
    // "return 1 + 1" the result 2 is sent as the text "2" and parsed back to a number; a script
    // without a return gives null. The line breaks around it keep a trailing // comment from
    // swallowing the closing brace.
    auto body = "const __result = await (async () => {\n" + request.value("js", std::string()) + "\n})();\n"
        + "return JSON.stringify(__result === undefined ? null : __result);";
    // Owned by whichever path ends the request: the callback once the script has started, the task
    // if the window is missing, or this function if the task could not be posted.
    auto* pending = new EvalRequest;
    auto future = pending->answer.get_future();
    auto queued = app.run_on_main([&app, label, body, pending] {
        auto* window = app.web_window(label);
        if (!window) {
            pending->answer.set_value(Json { { "ok", false }, { "error", "no window " + label } });
            delete pending;
            return;
        }
        webkit_web_view_call_async_javascript_function(window->web_view(), body.c_str(), -1, nullptr, nullptr,
            nullptr, nullptr, eval_done_cb, pending);
    });
    if (!queued) {
        delete pending;
        return Json { { "ok", false }, { "error", queued.error() } };
    }
    // Giving up leaves the request alone, since the callback still holds it and frees it later.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return Json { { "ok", false }, { "error", "timed out" } };
    return future.get();
}

void serve_client(Application& app, int client)
{
    std::string buffer;
    char chunk[4096];
    while (true) {
        ssize_t count = ::read(client, chunk, sizeof chunk);
        if (count <= 0)
            break;
        // A read may end mid-line or hold several lines: after {"op":"win the loop waits, and once
        // dows"} and a newline arrive the whole line is handled. Bytes without a final newline are
        // dropped when the client closes.
        buffer.append(chunk, static_cast<std::size_t>(count));
        std::size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            auto line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            Json reply;
            // Declared outside the try so that an error reply still carries the id, or null if the
            // line could not be parsed.
            Json id = nullptr;
            try {
                auto request = read_json(line);
                if (!request)
                    throw std::runtime_error(request.error());
                id = request->value("id", Json());
                reply = handle_request(app, *request);
            } catch (std::exception const& error) {
                reply = Json { { "ok", false }, { "error", error.what() } };
            }
            reply["id"] = id;
            auto text = dump_json(reply) + "\n";
            if (::write(client, text.data(), text.size()) < 0)
                break;
        }
    }
    ::close(client);
}

}

// Returns once the listener runs. A failure to set it up prints a warning and leaves the
// application running without the socket.
void start_test_control(Application& app, std::string const& socket_path)
{
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so one as long as sun_path is already refused;
    // the copy below therefore cuts nothing off.
    if (server < 0 || socket_path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "warning: test control socket unavailable\n");
        if (server >= 0)
            ::close(server);
        return;
    }
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Only a socket an earlier run left is replaced: any other file at the
    // path stays, and the bind below fails on it.
    if (auto removed = remove_stale_socket(socket_path); !removed) {
        std::fprintf(stderr, "warning: test control socket unavailable: %s\n", removed.error().c_str());
        ::close(server);
        return;
    }
    // The bind creates the socket file, so its mode has to be limited beforehand: 0777 without
    // 0177 leaves 0600. The mask applies to the whole process and is put back right after.
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(server, 4) != 0) {
        std::fprintf(stderr, "warning: test control socket unavailable\n");
        ::close(server);
        return;
    }
    // Nothing joins this thread or the clients' threads, and they hold the application by
    // reference, so it must outlive them.
    std::thread([&app, server] {
        while (true) {
            int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // A long script on one connection does not hold up the others. std::thread copies its
            // arguments, hence the reference wrapper.
            std::thread(serve_client, std::ref(app), client).detach();
        }
    }).detach();
}

}
