#include "platform/gtk/question_dialog.h"

#include <utility>

namespace qb {
namespace {

using Answer = std::function<void(bool)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  Answer taken = std::move(*answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `answer` through the closure
  taken(response == GTK_RESPONSE_YES);
}

}  // namespace

void ask_yes_no(GtkWindow* parent, const std::string& title, const std::string& text,
                std::function<void(bool yes)> answer) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
      [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace qb
