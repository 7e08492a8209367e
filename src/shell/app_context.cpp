#include "shell/app_context.h"

#include "app_version.h"
#include "commands/bug_report.h"
#include "platform/minisign.h"
#include "shell/page_assets.h"

// The build's update key, checked when the program is compiled: a key that
// cannot verify anything would only show itself when the first update fails.
static_assert(std::string_view(QUIRAVO_UPDATE_PUBKEY).empty() ||
                  quiravo::platform::minisign::is_public_key(QUIRAVO_UPDATE_PUBKEY),
              "QUIRAVO_UPDATE_PUBKEY is not the Base64 text of a minisign public-key file");

namespace quiravo::shell::app_context {

AppContext build_app_context(const page_assets::PageAssetTable& assets) {
  AppContext context;
  context.product_name = "quiravo free";
  context.version = std::string(application_version());
  context.identifier = "com.quiravo.free";
  context.package_name = "quiravo";
  context.authors = "QUIRAVO Team";
  context.description = "QUIRAVO - Music Chord Application";
  context.scheme = "quiravo";

  platform::WindowDefinition main;
  main.label = "main";
  main.path = "index.html";
  main.title = "[quiravo free]";
  main.width = 970;
  main.height = 380;
  main.min_width = 600;
  main.min_height = 250;
  main.visible = false;  // shown on "splash-ready" or by the safety timer
  main.decorations = false;
  main.resizable = true;
  main.background = platform::Rgba{0x59, 0x59, 0x59, 0xFF};
  context.windows.push_back(main);

  // The policy admits the document's own inline splash script and styles (by
  // their hashes) and the app scheme's scripts, styles, fonts and images.
  context.bug_report_base = QUIRAVO_BUG_REPORT_BASE;
  if (std::string_view(QUIRAVO_UPDATE_ENDPOINT).size() > 0) context.updater.endpoints.emplace_back(QUIRAVO_UPDATE_ENDPOINT);
  context.updater.public_key = QUIRAVO_UPDATE_PUBKEY;
  context.content_security_policy = assets.content_security_policy();
  context.assets = &assets;
  return context;
}

void install_services(const AppContext& context) {
  commands::bug_report::set_bug_report_service(context.bug_report_base);
}

}  // namespace quiravo::shell::app_context
