// Whether a PulseAudio server answers: the audio layers' choice between it and ALSA.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio_backend.h"
#include "platform/unix_socket.h"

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
  return unix_socket_answers(path);
}

}  // namespace quiravo::platform
