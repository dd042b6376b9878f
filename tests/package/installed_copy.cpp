/*
 * Sets up a scratch copy of the built Debian package for tests: the constructor checks that the
 * package exists, unpacks it with dpkg -x into the copy's temporary root, then installs cmake's
 * scratch-copy component under that root's usr folder. Any step that prints text or exits nonzero
 * throws with that output.
 */
#include "package/installed_copy.h"

#include <stdexcept>

#include "support/command_output.h"

namespace qb::test {

std::filesystem::path package_path() {
  return QB_PACKAGE_PATH;
}

std::string output_and_status(const std::string& command) {
  return command_output("(" + command + ") 2>&1; echo status=$?");
}

InstalledCopy::InstalledCopy() {
  if (!std::filesystem::exists(package_path())) {
    throw std::runtime_error("no package at " + package_path().string() +
                             ": build it with `cmake --build " QB_BUILD_DIR " --target package`");
  }
  const std::string unpacked =
      output_and_status("dpkg -x '" + package_path().string() + "' '" + root().string() + "'");
  // Only exactly "status=0\n" passes: dpkg must print nothing and succeed, so a warning alone also
  // throws.
  if (unpacked != "status=0\n") {
    throw std::runtime_error("dpkg -x " + package_path().string() + ": " + unpacked);
  }
  const std::string installed = output_and_status("'" QB_CMAKE_COMMAND "' --install '" QB_BUILD_DIR
                                                  "' --component scratch-copy --prefix '" +
                                                  usr().string() + "' >/dev/null");
  if (installed != "status=0\n") {
    throw std::runtime_error("installing the test programs into the copy: " + installed);
  }
}

}  // namespace qb::test
