#pragma once

#include <functional>

namespace mirevan::shell {

// Queues `work` to run on the thread that iterates the default main context
// (the main thread, in its loop). An idle source, not g_main_context_invoke:
// invoke runs the work on the calling thread whenever that thread can take
// the context, as any thread can once the loop has ended and the main thread
// is taking the windows down. Work queued after the loop has ended never
// runs. `what` names the work in a warning should it throw.
void post_to_main_context(char const* what, std::function<void()> work);

}
