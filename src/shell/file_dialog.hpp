#pragma once

#include "ipc/bridge_message.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/page_reply.hpp"

#include <gtk/gtk.h>

#include <list>

namespace mirevan::shell {

// The open-file dialogs one window's page asked for. Each answers its page
// when it closes: the chosen path (or list of paths), or null when
// cancelled. Dialogs still open when the window goes are closed, and their
// pages' calls rejected.
class FileDialogs {
public:
    FileDialogs() = default;
    FileDialogs(FileDialogs const&) = delete;
    FileDialogs& operator=(FileDialogs const&) = delete;
    ~FileDialogs();

    void open(GtkWindow* parent, ipc::DialogMessage const& options, PageReply reply);

private:
    struct Pending {
        FileDialogs* owner;
        GObjectPtr<GtkFileChooserNative> dialog;
        PageReply reply;
        bool multiple;
    };

    static void response_cb(GtkNativeDialog* dialog, gint response, gpointer data);
    void finish(Pending* pending, gint response);

    // A list, so that a dialog's entry keeps its address while it is open.
    std::list<Pending> m_open;
};

}
