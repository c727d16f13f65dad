#include "shell/bridge_script.hpp"

#include "core/json.hpp"
#include "ipc/args.hpp"
#include "ipc/command_table.hpp"

namespace mirevan::shell {

namespace {

// Requests go to the shell as one JSON text; answers come back as a JSON
// envelope {ok, value} or {ok: false, error}, so a rejected call carries the
// command's error text itself. Command arguments travel as their own JSON
// text so that the shell can stream large byte lists without a tree.
constexpr char const* script_body = R"JS(
(function (LABEL, LIMITS) {
  'use strict';
  if (window.__MIREVAN__) return;
  var messageHandlers = window.webkit && window.webkit.messageHandlers;
  var handler = messageHandlers && messageHandlers.mirevan;
  if (!handler) return;

  function post(message) {
    return handler.postMessage(JSON.stringify(message)).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value === null ? null : answer.value;
      throw answer.error;
    });
  }

  var listeners = new Map();

  function dispatch(text) {
    var message;
    try { message = JSON.parse(text); } catch (error) { return; }
    var handlers = listeners.get(message.event);
    if (!handlers) return;
    Array.from(handlers).forEach(function (entry) {
      try { entry.handler({ event: message.event, payload: message.payload }); }
      catch (error) { console.error('event handler failed:', error); }
    });
  }

  Object.defineProperty(window, '__mirevanDispatch', { value: dispatch });

  var bridge = {
    core: Object.freeze({
      invoke: function (command, args) {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          return post({ kind: 'invoke', command: String(command), bytesPayload: true });
        }
        var text = JSON.stringify(args === undefined ? {} : args);
        var name = String(command);
        // [bytes, first argument]: a text longer than the command's limit in
        // UTF-16 units is longer in UTF-8 bytes too. The command is named
        // before the arguments, so the shell can check them unread as well.
        var limit = Object.prototype.hasOwnProperty.call(LIMITS, name) ? LIMITS[name] : null;
        if (limit && text !== undefined && text.length > limit[0]) {
          return Promise.reject('invalid args `' + limit[1] + '` for command `' + name +
            '`: the arguments are larger than ' + limit[0] + ' bytes');
        }
        return post({ kind: 'invoke', command: name, args: text === undefined ? '{}' : text });
      },
      convertFileSrc: function (path, protocol) {
        return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
      }
    }),
    event: Object.freeze({
      listen: function (event, fn) {
        var entry = { handler: fn };
        var key = String(event);
        if (!listeners.has(key)) listeners.set(key, new Set());
        listeners.get(key).add(entry);
        return Promise.resolve(function () {
          var set = listeners.get(key);
          if (set) set.delete(entry);
        });
      },
      emit: function (event, payload) {
        return post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload })
          .then(function () {});
      },
      emitTo: function (label, event, payload) {
        return post({ kind: 'emit', target: String(label), event: String(event),
                      payload: payload === undefined ? null : payload }).then(function () {});
      }
    }),
    dialog: Object.freeze({
      open: function (options) { return post({ kind: 'dialog', options: options || {} }); }
    }),
    window: Object.freeze({
      getCurrentWindow: function () {
        return Object.freeze({
          label: LABEL,
          startDragging: function () { return post({ kind: 'drag' }).then(function () {}); },
          hide: function () { return post({ kind: 'hide' }).then(function () {}); },
          // Tells the shell which parts of the window the page shows:
          // {input: rects | null, visible: rects | null}, in CSS pixels.
          // Answers {drawn: bool}: whether the visible part is used.
          setShape: function (shape) {
            var message = { kind: 'shape' };
            if (shape && 'input' in shape) message.input = shape.input;
            if (shape && 'visible' in shape) message.visible = shape.visible;
            return post(message);
          }
        });
      }
    })
  };
  Object.defineProperty(window, '__MIREVAN__', { value: Object.freeze(bridge) });
})
)JS";

}

std::string bridge_script(std::string_view window_label, ipc::CommandTable const& commands)
{
    Json limits = Json::object();
    for (auto name : commands.names()) {
        if (auto const* spec = commands.find(name))
            limits[std::string(name)] = Json { ipc::args_text_limit(*spec), spec->args.empty() ? std::string("args") : std::string(spec->args.front().key) };
    }
    // The label is the shell's own constant and the limits the table's,
    // written as JSON literals.
    return std::string(script_body) + "(" + dump_json(Json(std::string(window_label))) + ", " + dump_json(limits) + ");\n";
}

}
