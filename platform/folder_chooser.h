// The system's folder chooser as the commands see it. The shell implements it
// (GTK file chooser on the main thread, attached to the main window); headless
// runs have none.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quiravo::platform {

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Any thread. Shows a chooser for one folder; `done` receives the chosen
  // folder, or none when the user cancelled (also when the application ends
  // with the chooser open). Called once, on the main thread.
  virtual void choose_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

}  // namespace quiravo::platform
