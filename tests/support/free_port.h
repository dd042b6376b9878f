// A TCP port for a child process to listen on.
#pragma once

namespace qb::test {

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace qb::test
