/*
 * Builds modal message dialogs and ties their "response" signal to a heap-held callback:
 * show_answered attaches it with a destroy notify, and on_response takes it out, destroys the
 * dialog and then calls it with the response code.
 */
#include "platform/gtk/question_dialog.h"

#include <utility>

namespace qb {
namespace {

using Answer = std::function<void(gint response)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // Moved out first because the Answer dies with the dialog on the next line; the callback then
  // runs from this local copy, after the dialog is gone.
  Answer taken = std::move(*answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `answer` through the closure
  taken(response);
}

GtkWidget* message_dialog(GtkWindow* parent, const std::string& title, GtkMessageType type,
                          GtkButtonsType buttons, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
      "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

void show_answered(GtkWidget* dialog, Answer answer) {
  // The destroy notify frees the Answer when the handler is disconnected, which happens when the
  // dialog is destroyed.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
      [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace

void ask_yes_no(GtkWindow* parent, const std::string& title, const std::string& text,
                std::function<void(bool yes)> answer) {
  show_answered(
      message_dialog(parent, title, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text),
      [answer = std::move(answer)](gint response) { answer(response == GTK_RESPONSE_YES); });
}

void show_error(GtkWindow* parent, const std::string& title, const std::string& text,
                const std::string& detail, std::function<void()> closed) {
  GtkWidget* dialog = message_dialog(parent, title, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, text);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  show_answered(dialog, [closed = std::move(closed)](gint) { closed(); });
}

}  // namespace qb
