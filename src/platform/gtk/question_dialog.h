// Modal GTK message dialogs over a window, answered through a callback: a
// yes/no question, and an error the user closes.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace qb {

// Shows the question and returns at once; `answer` gets true for Yes, false
// for No or when the dialog is closed otherwise.
void ask_yes_no(GtkWindow* parent, const std::string& title, const std::string& text,
                std::function<void(bool yes)> answer);

// Shows `text` over the smaller `detail` with a Close button (also Return and
// Escape) and returns at once; `closed` runs once the dialog has gone, however
// it was closed.
void show_error(GtkWindow* parent, const std::string& title, const std::string& text,
                const std::string& detail, std::function<void()> closed);

}  // namespace qb
