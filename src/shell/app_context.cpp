#include "shell/app_context.h"

#include "app_version.h"
#include "shell/page_assets.h"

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
  context.content_security_policy = assets.content_security_policy();
  context.assets = &assets;
  return context;
}

}  // namespace quiravo::shell::app_context
