// A modal yes/no question over a window, answered through a callback.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace qb {

// Shows the question and returns at once; `answer` gets true for Yes, false
// for No or when the dialog is closed otherwise.
void ask_yes_no(GtkWindow* parent, const std::string& title, const std::string& text,
                std::function<void(bool yes)> answer);

}  // namespace qb
