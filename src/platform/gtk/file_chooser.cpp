/*
 * Wraps GtkFileChooserNative so that each open gets one answer: a user response through
 * on_response, or nullopt through cancel on a new open or on destruction, both ending in finish.
 * Filters come from extension lists as case-blind glob patterns.
 */
#include "platform/gtk/file_chooser.h"

#include <cctype>
#include <utility>

namespace qb {

// Letters become bracket pairs and other characters stay as they are: "mp3" gives "*.[mM][pP]3".
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

GtkFileFilter* make_file_filter(const FileFilter& filter) {
  GtkFileFilter* made = gtk_file_filter_new();
  gtk_file_filter_set_name(made, filter.name.c_str());
  for (const auto& extension : filter.extensions) {
    gtk_file_filter_add_pattern(made, extension_pattern(extension).c_str());
  }
  return made;
}

OpenFileDialog::~OpenFileDialog() {
  cancel();
}

void OpenFileDialog::open(GtkWindow* parent, const OpenFileOptions& options,
                          OpenFileAnswer answer) {
  // An earlier dialog is answered with nullopt before answer_ is replaced.
  cancel();
  dialog_ = gtk_file_chooser_native_new(options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                        nullptr, nullptr);
  answer_ = std::move(answer);
  auto* chooser = GTK_FILE_CHOOSER(dialog_);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& filter : options.filters) {
    gtk_file_chooser_add_filter(chooser, make_file_filter(filter));
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
}

void OpenFileDialog::cancel() {
  if (!dialog_) return;
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog_));
  finish(std::nullopt);
}

void OpenFileDialog::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<OpenFileDialog*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // An accepted choice without a local filename leaves path nullopt, so the answer reads as a
    // cancel.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  self->finish(std::move(path));
}

void OpenFileDialog::finish(std::optional<std::string> path) {
  // Members are cleared before the answer runs, so an answer that calls open again starts from a
  // free instance and keeps its new dialog.
  GtkFileChooserNative* dialog = std::exchange(dialog_, nullptr);
  OpenFileAnswer answer = std::exchange(answer_, nullptr);
  if (dialog) {
    // After this, a late response from the released dialog cannot reach finish.
    g_signal_handlers_disconnect_by_data(dialog, this);
    g_object_unref(dialog);
  }
  if (answer) answer(std::move(path));
}

}  // namespace qb
