#pragma once

// Whether the web processes' script engine compiles the pages' scripts to
// machine code. The pet's page, which runs all the time, keeps its compiler;
// the auxiliary pages (forms and lists, in a web process started after the
// pet's) run in the interpreter, which with every window shown holds about
// 20 MB less in their process: no compiled code, no compiler threads and
// none of the data the compiled tiers keep per function. WebKit starts a
// view's web process with the environment the program has then, so the
// setting changes between the pet's process and the next.
// Values the user set (JSC_useJIT) are kept for every process.

namespace mirevan::platform {

// Before any other thread runs: puts the variable in the environment with
// the engine's default, so that changing it later only replaces its value.
void reserve_script_engine_tiers();

// On the main thread, once the pet's web process has started: the web
// processes started from now on interpret their pages' scripts.
void interpret_later_web_processes();

}
