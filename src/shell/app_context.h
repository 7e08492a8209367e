// The application context: everything the desktop shell needs before it opens
// a window. Compiled in; nothing is read from a file at run time. Built once at
// start-up and read-only afterwards.
#pragma once

#include "platform/desktop_shell.h"

#include <string>
#include <vector>

namespace quiravo::shell::page_assets {
class PageAssetTable;
}

namespace quiravo::shell::app_context {

// From the build settings QUIRAVO_UPDATE_ENDPOINT and QUIRAVO_UPDATE_PUBKEY.
struct UpdaterSettings {
  // "{{target}}" is replaced by the running platform's name ("linux-x86_64").
  // Both empty: this build has no update source, and the updater answers
  // "no update".
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 text of the minisign public-key file
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::string scheme;
  std::vector<platform::WindowDefinition> windows;
  std::string content_security_policy;
  UpdaterSettings updater;
  // The bug-report service's base address (scheme, host and "/v1"), chosen
  // per deployment (CMake's QUIRAVO_BUG_REPORT_BASE); empty: this build sends
  // no reports.
  std::string bug_report_base;
  const page_assets::PageAssetTable* assets = nullptr;
};

AppContext build_app_context(const page_assets::PageAssetTable& assets);

// Start-up, once, before the page can call: hands the context's service
// addresses to the modules that use them (the bug-report sender's base).
void install_services(const AppContext& context);

}  // namespace quiravo::shell::app_context
