// Whether a local server listens: one connection attempt to a Unix socket.
#pragma once

#include <string>

namespace quiravo::platform {

// True when a connection to the stream socket at `path` is accepted (and
// closed again at once); false for a path too long for a socket address.
bool unix_socket_answers(const std::string& path);

}  // namespace quiravo::platform
