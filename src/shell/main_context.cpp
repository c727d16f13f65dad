/*
 * Hands the work to a one-shot idle source on the default context; the source owns the heap
 * record, and its destroy callback frees it.
 */
#include "shell/main_context.hpp"

#include "shell/callback_guard.hpp"

#include <glib.h>

namespace mirevan::shell {

void post_to_main_context(char const* what, std::function<void()> work)
{
    struct Posted {
        char const* what;
        std::function<void()> work;
    };
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, which would leave the work waiting behind redraws.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        guarded(posted->what, [&] { posted->work(); });
        return G_SOURCE_REMOVE;
    }, new Posted { what, std::move(work) }, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}
