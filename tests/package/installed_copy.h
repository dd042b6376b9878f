// The Debian package as the build made it, unpacked with dpkg -x into a
// scratch folder (the layout apt gives it under /), with the programs built
// for tests installed into that copy only, never into the package.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qb::test {

// build/quibbet_<version>_<architecture>.deb
std::filesystem::path package_path();

// Runs `command` through the shell with its standard error joined to its
// output, then "status=<exit status>" on a line of its own.
std::string output_and_status(const std::string& command);

class InstalledCopy {
 public:
  // Throws std::runtime_error, with dpkg's or cmake's words, when the package
  // is missing or cannot be unpacked.
  InstalledCopy();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path usr() const { return root() / "usr"; }
  std::filesystem::path program() const { return usr() / "bin" / "quibbet"; }
  std::filesystem::path libraries() const { return usr() / "lib" / "quibbet"; }
  // One recognition pass, linked like the program against the copy's libraries.
  std::filesystem::path recognize_once() const { return usr() / "bin" / "quibbet-recognize-once"; }

 private:
  TempDir dir_;
};

}  // namespace qb::test
