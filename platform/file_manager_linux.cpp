// The file manager on a Linux desktop: xdg-open opens a folder or a file, the
// freedesktop FileManager1.ShowItems call shows a file selected in its folder.
// Programs start through posix_spawnp with an argument vector; the callers pass
// canonical absolute paths, which can never be read as an option.
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <exception>
#include <string>

#include "common/child_process.h"
#include "common/log.h"
#include "common/named_thread.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::platform::file_manager";
constexpr int kShowItemsTimeoutMs = 10000;

Result<void> xdg_open(const std::filesystem::path& path) { return spawn_detached("xdg-open", {path.native()}); }

// True when the file manager took the request.
bool show_items(GDBusConnection* bus, const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) {
    log::warn(kTarget, "[reveal] no URI for {}: {}", file.native(), error->message);
    g_error_free(error);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  g_free(uri);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kShowItemsTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    log::info(kTarget, "[reveal] ShowItems refused ({}); opening the folder instead", error->message);
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

class LinuxFileManager final : public FileManager {
 public:
  Result<void> open(const std::filesystem::path& path) override { return xdg_open(path); }

  Result<void> reveal(const std::filesystem::path& file) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_error_free(error);
      return xdg_open(file.parent_path());
    }
    // The call may wait for a file manager to start: never on the caller's thread.
    try {
      spawn_named("file-manager", [bus, file] {
        if (!show_items(bus, file)) {
          if (auto opened = xdg_open(file.parent_path()); !opened) {
            log::warn(kTarget, "[reveal] could not open {}: {}", file.parent_path().native(), opened.error().message);
          }
        }
        g_object_unref(bus);
      }).detach();
    } catch (const std::exception&) {
      g_object_unref(bus);
      return xdg_open(file.parent_path());
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<FileManager> make_file_manager() { return std::make_unique<LinuxFileManager>(); }

}  // namespace quiravo::platform
