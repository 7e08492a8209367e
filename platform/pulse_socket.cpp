// Whether a PulseAudio server answers: the audio layers' choice between it and ALSA.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio_backend.h"

namespace quiravo::platform {

bool pulse_server_answers() {
  std::string path;
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && std::strncmp(server, "unix:", 5) == 0) {
    path = server + 5;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    path = std::string(runtime) + "/pulse/native";
  } else {
    return false;
  }
  sockaddr_un address{};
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
