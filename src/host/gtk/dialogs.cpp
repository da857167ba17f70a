// Native dialogs: open files or a folder, save a file, show a message. Each
// is shown on the main thread; the callback gets the choice there.
#include <cctype>

#include "host/gtk/gtk_host_impl.hpp"

namespace oskel::host {

namespace {

// Returns a chooser that the caller must unref. A null parent is allowed, for when there is no
// main window.
GtkFileChooserNative* make_chooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                                   const std::vector<DialogFilter>& filters) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Extensions come without a dot, and patterns are case-sensitive, so "png" adds "*.png" and
      // "*.PNG" but a file ending in ".Png" is not matched. An extension without letters adds just
      // one pattern.
      std::string lower = "*." + ext;
      gtk_file_filter_add_pattern(filter, lower.c_str());
      std::string upper = lower;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    // The chooser takes over the filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  return chooser;
}

// Files without a local path, such as some remote locations, are left out, so the result can be
// empty even after the user accepted.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    char* p = g_file_get_path(G_FILE(it->data));
    if (p) out.emplace_back(p);
    g_free(p);
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

}  // namespace

void GtkHost::open_dialog(OpenDialog options, PathsCallback done) {
  invoke_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = make_chooser(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, options.title,
                                                 action, options.filters);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    if (options.start_dir) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.start_dir->c_str());
    // Runs a nested main loop until the user answers, so other main-thread work, including further
    // requests from the page, can run while this closure is suspended.
    gint rc = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    // Stays nullopt unless the user accepts, which lets the callback tell a cancelled dialog from
    // an accepted one with no usable path.
    std::optional<std::vector<std::string>> result;
    if (rc == GTK_RESPONSE_ACCEPT) result = chosen_paths(GTK_FILE_CHOOSER(chooser));
    // Released before the callback runs, so a callback that opens another dialog does not overlap
    // with this one. The paths are already copied.
    g_object_unref(chooser);
    done(std::move(result));
  });
}

void GtkHost::save_dialog(SaveDialog options, PathCallback done) {
  invoke_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser = make_chooser(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, options.title,
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, options.filters);
    // The question is asked before the dialog reports acceptance, so the path handed on may name
    // an existing file the user agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!options.default_name.empty())
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.default_name.c_str());
    gint rc = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    std::optional<std::string> result;
    if (rc == GTK_RESPONSE_ACCEPT) {
      auto paths = chosen_paths(GTK_FILE_CHOOSER(chooser));
      // An accepted choice without a local path stays nullopt, which the callback sees the same
      // way as a cancel.
      if (!paths.empty()) result = paths.front();
    }
    g_object_unref(chooser);
    done(std::move(result));
  });
}

// Shows the message and returns to the main loop without waiting for an answer, unlike the file
// dialogs; the caller is not told when it is closed.
void GtkHost::message_dialog(std::string title, std::string message, MessageKind kind) {
  invoke_on_main([this, title = std::move(title), message = std::move(message), kind] {
    GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in it, as in "50% done", is shown and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
                                               GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Any response, the OK button or closing the window, destroys the dialog; no other code here
    // holds on to it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

}  // namespace oskel::host
