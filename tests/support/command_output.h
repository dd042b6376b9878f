// Output of a shell command, for tests that ask the system a question.
#pragma once

#include <string>

namespace qb::test {

// Runs `command` through the shell; its standard output (empty if it could not start).
std::string command_output(const std::string& command);

}  // namespace qb::test
