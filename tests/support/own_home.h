// A home of its own for every program a test starts: its settings, logs and
// default library lie in the test's scratch folder, never in the home of
// whoever runs the tests. Standard library only, so that the tests of the
// programs that link none of the application's use it too.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quiravo::testing {

// The environment changes that give a program a home of its own under `dir`:
// "NAME=value" sets NAME, a bare "NAME" removes it. The home, state, data,
// configuration and cache folders are set, so no music folder named in the
// runner's user-dirs.dirs leads back to its library.
inline std::vector<std::string> own_home(const std::filesystem::path& dir) {
  return {"HOME=" + (dir / "home").string(),
          "XDG_STATE_HOME=" + (dir / "state").string(),
          "XDG_DATA_HOME=" + (dir / "data").string(),
          "XDG_CONFIG_HOME=" + (dir / "config").string(),
          "XDG_CACHE_HOME=" + (dir / "cache").string(),
          "XDG_MUSIC_DIR"};
}

// The name an environment entry or change sets or removes.
inline std::string_view environment_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `changes` made to it, as the "NAME=value"
// entries execve and posix_spawn take.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  const auto changed = [&](std::string_view entry) {
    return std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
      return environment_name(change) == environment_name(entry);
    });
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changed(*entry)) env.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// `changes` with each folder of own_home(dir) that they leave out added.
inline std::vector<std::string> with_own_home(std::vector<std::string> changes, const std::filesystem::path& dir) {
  for (std::string& folder : own_home(dir)) {
    const bool named = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
      return environment_name(change) == environment_name(folder);
    });
    if (!named) changes.push_back(std::move(folder));
  }
  return changes;
}

// The null-ended array of C strings execve takes; `texts` must outlive it.
inline std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The start of a shell command that runs the program named after it in `dir`
// with the home of own_home(dir). The program takes the shell's place, so a
// test that started the shell ends the program by that process id.
inline std::string in_own_home(const std::filesystem::path& dir) {
  std::string removed;
  std::string set;
  for (const std::string& change : own_home(dir)) {
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) removed += " -u " + change;
    else set += " " + change.substr(0, equals) + "='" + change.substr(equals + 1) + "'";
  }
  return "cd '" + dir.string() + "' && exec env" + removed + set + " ";
}

}  // namespace quiravo::testing
