/*
 * Tests whether something accepts connections on a Unix stream socket path by making one connect
 * attempt and closing the socket whatever the result.
 */
#include "platform/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace quiravo::platform {

bool unix_socket_answers(const std::string& path) {
  sockaddr_un address{};
  // sun_path must hold the path plus its terminating NUL, which the copy below includes.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return answered;
}

}  // namespace quiravo::platform
