// GTK's native file chooser for picking one existing file, answered through a
// callback: the chosen path, or nullopt when the user cancels.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb {

struct FileFilter {
  std::string name;
  // Without the dot: "wav". Matched regardless of case.
  std::vector<std::string> extensions;
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

using OpenFileAnswer = std::function<void(std::optional<std::string> path)>;

// The glob pattern that matches `extension` in any case: "wav" -> "*.[wW][aA][vV]".
std::string extension_pattern(const std::string& extension);

// A new filter (floating reference) with `filter`'s name and patterns.
GtkFileFilter* make_file_filter(const FileFilter& filter);

// At most one open dialog per instance; main thread only.
class OpenFileDialog {
 public:
  OpenFileDialog() = default;
  ~OpenFileDialog();
  OpenFileDialog(const OpenFileDialog&) = delete;
  OpenFileDialog& operator=(const OpenFileDialog&) = delete;

  // Shows the dialog, modal over `parent`. A dialog still open is cancelled first.
  void open(GtkWindow* parent, const OpenFileOptions& options, OpenFileAnswer answer);
  // Hides an open dialog and answers it with nullopt (hiding sends no response).
  void cancel();

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);
  void finish(std::optional<std::string> path);

  GtkFileChooserNative* dialog_ = nullptr;
  OpenFileAnswer answer_;
};

}  // namespace qb
