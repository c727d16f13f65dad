#include "shell/file_dialog.hpp"

#include "shell/callback_guard.hpp"

namespace mirevan::shell {

namespace {

void add_filter(GtkFileChooser* chooser, ipc::DialogFilter const& entry)
{
    auto filter = GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), entry.name.c_str());
    for (auto const& extension : entry.extensions) {
        for (auto* converted : { g_ascii_strdown(extension.c_str(), -1), g_ascii_strup(extension.c_str(), -1) }) {
            GCharPtr owned(converted);
            auto pattern = std::string("*.") + owned.get();
            gtk_file_filter_add_pattern(filter.get(), pattern.c_str());
        }
    }
    gtk_file_chooser_add_filter(chooser, filter.get());
}

// The dialog opens in a folder, never in its recent-files view: typing a
// path there brings up the location field hidden, and the keys typed before
// the dialog's next layout reach it unrealized (a Gtk-CRITICAL each). A
// given file opens its folder with the file selected; no path or one that
// does not exist opens the home folder.
void open_in_folder(GtkFileChooser* chooser, std::optional<std::string> const& path)
{
    if (path && g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path->c_str());
        return;
    }
    if (path && g_file_test(path->c_str(), G_FILE_TEST_EXISTS) && gtk_file_chooser_set_filename(chooser, path->c_str()))
        return;
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

}

FileDialogs::~FileDialogs()
{
    for (auto& pending : m_open) {
        g_signal_handlers_disconnect_by_data(pending.dialog.get(), &pending);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending.dialog.get()));
    }
}

void FileDialogs::open(GtkWindow* parent, ipc::DialogMessage const& options, PageReply reply)
{
    auto title = options.title.value_or(options.directory ? "Open Folder" : "Open File");
    auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(title.c_str(), parent,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    open_in_folder(chooser, options.default_path);
    for (auto const& filter : options.filters)
        add_filter(chooser, filter);
    auto& pending = m_open.emplace_back(Pending { this, std::move(dialog), std::move(reply), options.multiple });
    g_signal_connect(pending.dialog.get(), "response", G_CALLBACK(response_cb), &pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending.dialog.get()));
}

void FileDialogs::response_cb(GtkNativeDialog*, gint response, gpointer data)
{
    guarded("the file dialog's answer", [&] {
        auto* pending = static_cast<Pending*>(data);
        pending->owner->finish(pending, response);
    });
}

void FileDialogs::finish(Pending* pending, gint response)
{
    auto it = m_open.begin();
    while (it != m_open.end() && &*it != pending)
        ++it;
    if (it == m_open.end())
        return;
    // Taken out of the list first: whatever happens below, the entry and
    // its dialog go.
    std::list<Pending> done;
    done.splice(done.end(), m_open, it);
    auto& entry = done.front();
    g_signal_handlers_disconnect_by_data(entry.dialog.get(), &entry);

    Json value = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        Json list = Json::array();
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(entry.dialog.get()));
        for (GSList* item = files; item; item = item->next) {
            GCharPtr name(static_cast<char*>(item->data));
            list.push_back(std::string(name.get()));
        }
        g_slist_free(files);
        if (entry.multiple)
            value = std::move(list);
        else if (!list.empty())
            value = list.front();
    }
    entry.reply.send(Json(std::move(value)));
}

}
