/*
 * Shows a native file or folder chooser without waiting for it and reports the outcome through a
 * callback. open prepares the dialog and leaves the callback in a heap OpenRequest; on_response
 * takes both back, collects the paths, releases the dialog and then calls the callback. The
 * callback gets either a list with at least one path or no list at all, which means nothing was
 * chosen.
 */
#include "platform/linux/gui/gtk_file_dialogs.h"

#include "common/unicode_text.h"

#include <filesystem>
#include <memory>

namespace dravin {
namespace {

// Carries the callback through the signal's untyped data pointer.
struct OpenRequest {
    FileDialogs::OpenDone done;
};

// "ipa" matches "x.ipa" and "x.IPA": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension)
{
    // "*.*" would miss names without a dot, so the wildcard stands alone.
    if (extension == "*")
        return "*";
    std::string pattern = "*.";
    // A letter becomes a pair in brackets and other bytes stay as they are: "mp3" gives
    // "*.[mM][pP]3".
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// Picks the closest place that exists: a folder is opened, a file is preselected, and otherwise
// the parent folder is used. A missing "/data/new.ipa" opens "/data"; when a folder is wanted, an
// existing file leads to its parent too. If nothing fits, the chooser keeps its own start.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool directory)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    std::filesystem::path target(path);
    if (std::filesystem::exists(target, error) && !directory) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
        return;
    }
    if (target.has_parent_path() && std::filesystem::is_directory(target.parent_path(), error))
        gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Ownership comes back from the signal data here, so this may run only once for a dialog.
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        paths.emplace();
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        // The strings and the list are separate allocations, both ours to free.
        for (GSList* file = files; file; file = file->next) {
            paths->push_back(lossy_utf8(static_cast<const char*>(file->data)));
            g_free(file->data);
        }
        g_slist_free(files);
        if (paths->empty())
            paths.reset();
    }
    // Drops the reference made in open before the callback runs, so a callback that opens another
    // dialog does not meet this one.
    g_object_unref(dialog);
    request->done(std::move(paths));
}

}  // namespace

void GtkFileDialogs::open(OpenDialogOptions options, OpenDone done)
{
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = options.title ? options.title->c_str() : nullptr;  // none: the toolkit's own
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent_, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (options.default_path && !options.default_path->empty())
        apply_default_path(chooser, *options.default_path, options.directory);
    for (const auto& filter : options.filters) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(file_filter, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, file_filter);  // takes the filter
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new OpenRequest{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace dravin
