#include "shell/app_run.h"

#include "shell/app_boot.h"
#include "shell/boot_sequence.h"
#include "audio_output/audio_diagnostics.h"
#include "audio_output/audio_engine.h"
#include "shell/app_context.h"
#include "shell/app_menu.h"
#include "shell/app_nap.h"
#include "paths_log/app_paths.h"
#include "commands/app_state.h"
#include "command_table.h"
#include "common/call_limits.h"
#include "common/debug_quote.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "paths_log/core_log_file.h"
#include "platform/midi_platform.h"
#include "shell/main_window.h"
#include "shell/page_assets.h"
#include "platform/desktop_shell.h"
#include "platform/file_manager.h"
#include "platform/updater.h"
#include "shell/run_events.h"
#include "shell/setup_hook.h"
#include "shell/stuck_note_watchdog.h"
#include "shell/ui_watchdog_start.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quiravo::shell {

namespace {

constexpr std::string_view kAppRunTarget = "quiravo";

// The context is built on a thread with an 8 MiB stack, as the shell's generated
// context needs a deep stack on some platforms; the start-up waits for it.
app_context::AppContext build_context_on_big_stack(const page_assets::PageAssetTable& assets) {
  struct Job {
    const page_assets::PageAssetTable* assets;
    app_context::AppContext context;
  } job{&assets, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->context = app_context::build_app_context(*j->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// The safety timer's delay. Window tests lengthen it (QUIRAVO_DEV_SPLASH_TIMEOUT_MS)
// so that only the page's "splash-ready" can show the window, however slowly
// the web process starts on a loaded machine.
std::chrono::milliseconds splash_timeout() {
  const char* text = std::getenv("QUIRAVO_DEV_SPLASH_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return main_window::kSplashTimeout;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms < 100 || ms > 600000) return main_window::kSplashTimeout;
  log::warn(kAppRunTarget, "[boot] splash safety timer set to {} ms by QUIRAVO_DEV_SPLASH_TIMEOUT_MS", ms);
  return std::chrono::milliseconds(ms);
}

class ShellEvents final : public ipc::EventSink {
 public:
  explicit ShellEvents(platform::DesktopShell& shell) : shell_(shell) {}
  void deliver(std::string_view event, std::string payload_json) override { shell_.emit(event, std::move(payload_json)); }

 private:
  platform::DesktopShell& shell_;
};

}  // namespace

int run_application(int argc, char** argv) {
  if (!audio_output::init_audio_diagnostics()) {
    std::fprintf(stderr, "audio diagnostic worker\n");
    std::exit(1);
  }
  boot_sequence::BootClock boot;
  app_nap::disable_app_nap();
  boot.mark("app-nap disabled");
  app_nap::disable_edit_menu_injections();

  // Developers and window tests may serve another packed page in place of the built-in one.
  std::unique_ptr<page_assets::LoadedPageAssets> dev_page;
  const page_assets::PageAssetTable* assets = &page_assets::embedded_page_assets();
  if (const char* bundle = std::getenv("QUIRAVO_DEV_PAGE_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    auto loaded = page_assets::LoadedPageAssets::load(bundle);
    if (loaded) {
      dev_page = std::move(*loaded);
      assets = &dev_page->table();
      log::warn(kAppRunTarget, "[boot] serving the page from {}", bundle);
    } else {
      log::error(kAppRunTarget, "[boot] {}; serving the built-in page", loaded.error().message);
    }
  }
  const app_context::AppContext context = build_context_on_big_stack(*assets);
  app_context::install_services(context);

  paths_log::app_paths::resolve_roots();
  const auto show = [](const paths_log::app_paths::OptPath& root) { return root ? debug_quote(*root) : std::string("none"); };
  log::info(kAppRunTarget, "[boot] writable root: {}", show(paths_log::app_paths::writable_root()));
  log::info(kAppRunTarget, "[boot] resources folder: {}", show(paths_log::app_paths::resource_root()));
  boot.mark("app_paths roots pre-resolved (writable + resource, pre-Builder)");
  boot_sequence::BootOptions options;
  options.mark = [&boot](std::string_view label) { boot.mark(label); };
  options.data_dir = paths_log::app_paths::data_dir();
  options.midi = platform::make_alsa_midi_platform();

  // The core comes up on a start-up thread while the desktop shell starts the
  // web view and its page on this one: the page's process and document need
  // no core until the page first calls it. What the page, the menu and the run
  // events send before the core is set up waits in `held`, in order, and is
  // handed on once the setup hook has run.
  std::unique_ptr<CoreApp> core;
  std::unique_ptr<audio_start::AudioEngine> audio;
  std::vector<std::function<void()>> held;
  bool ready = false;
  const auto when_ready = [&ready, &held](std::function<void()> work) {
    if (ready)
      work();
    else
      held.push_back(std::move(work));
  };

  platform::DesktopShell* shell_ptr = nullptr;
  platform::ShellConfig config;
  config.application_id = context.identifier;
  config.product_name = context.product_name;
  config.version = context.version;
  config.scheme = context.scheme;
  config.content_security_policy = context.content_security_policy;
  config.windows = context.windows;
  config.menu = app_menu::app_menu_spec();
  // The page's stored settings belong to the application, not to whatever name
  // the program was started under.
  if (const auto data = paths_log::app_paths::data_dir()) config.web_data_folder = *data / "webview";
  config.icon_asset = "/gfx/favicon.svg";
  config.assets = [assets](std::string_view path) -> std::optional<platform::PageAsset> {
    auto asset = assets->lookup(path);
    if (!asset) return std::nullopt;
    return platform::PageAsset{std::move(asset->bytes), std::move(asset->content_type)};
  };
  config.on_command = [&core, &when_ready](platform::PageCall call) {
    when_ready([&core, call = std::move(call)]() mutable {
      std::string name = call.command;
      ipc::Invocation invocation(call.command, call.args_json,
                                 ipc::ReplyRoute([reply = std::move(call.reply)](ipc::Reply r) {
                                   reply(r.ok, std::move(r.text));
                                 }));
      if (!commands::dispatch_command(std::move(invocation), core->context))
        invocation.fail(call_limits::not_found_text(name));
    });
  };
  // The start-up window's show sequence, begun as soon as the shell has built
  // the window: the page's first "splash-ready" shows it, or the safety timer.
  std::optional<main_window::ShowSequence> window_show;
  bool splash_taken = false;
  config.on_page_event = [&core, &when_ready, &window_show, &splash_taken, &shell_ptr](std::string_view event,
                                                                              std::string_view payload) {
    if (window_show && !splash_taken && event == main_window::kReasonSplash) {
      splash_taken = true;
      main_window::show_main_window(*window_show, *shell_ptr, main_window::kReasonSplash);
      return;
    }
    when_ready([&core, event = std::string(event), payload = std::string(payload)] {
      core->events.deliver_from_page(event, payload);
    });
  };
  config.on_menu = [&core, &shell_ptr, &when_ready](std::string_view id) {
    when_ready([&core, &shell_ptr, id = std::string(id)] {
      app_menu::on_app_menu_event(id, core->events, *shell_ptr);
    });
  };
  config.on_run_event = [&core, &ready, &held](platform::RunEvent& event) {
    if (ready) {
      run_events::handle_run_event(event, core->states.get<commands::AppState>(), core->events);
    } else if (event.kind == platform::RunEventKind::FilesOpened) {
      held.push_back([&core, event]() mutable {
        run_events::handle_run_event(event, core->states.get<commands::AppState>(), core->events);
      });
    }
    // An exit before the core is up has nothing to fade or close.
  };
  platform::UpdaterConfig updater;
  updater.endpoints = context.updater.endpoints;
  updater.public_key = context.updater.public_key;
  updater.current_version = context.version;
  config.updater = platform::make_updater(std::move(updater));

  // Written by the start-up thread, read here once it has been joined.
  std::optional<Result<boot_sequence::BootedApp>> booted;
  std::atomic<bool> boot_done = false;
  bool shell_started = false;
  std::unique_ptr<ShellEvents> page;
  std::thread boot_thread;
  const auto take_booted = [&] {
    boot_thread.join();
    if (!booted || !*booted) return;
    core = std::move((*booted)->core);
    audio = std::move((*booted)->audio);
  };
  // Main thread: runs once the shell has built its windows and the core is up,
  // whichever comes last.
  const auto finish_start = [&] {
    if (!shell_started || !boot_done.load() || ready || !boot_thread.joinable()) return;
    take_booted();
    if (!core) {
      const std::string message = booted ? booted->error().message : "the start-up thread gave no result";
      log::error(kAppRunTarget, "[boot] {}", message);
      std::fprintf(stderr, "%s\n", message.c_str());
      shell_ptr->quit(1);
      return;
    }
    core->states.manage<platform::FileManager>(platform::make_file_manager());
    if (platform::FolderChooser* chooser = shell_ptr->folder_chooser()) {
      // The shell outlives the core's states: a non-owning handle.
      core->states.manage(std::shared_ptr<platform::FolderChooser>(chooser, [](platform::FolderChooser*) {}));
    }
    page = std::make_unique<ShellEvents>(*shell_ptr);
    setup_hook::SetupContext setup{*shell_ptr, *core, *page, splash_timeout(), {}, {}};
    setup.start_stuck_note_watchdog = [&core] {
      core->stuck_note_watchdog = stuck_note_watchdog::start_stuck_note_watchdog(core->states, core->events);
    };
    setup.start_ui_watchdog = [&core, &shell_ptr] { return main_window::start_ui_watchdog(*shell_ptr, *core); };
    setup_hook::setup_application(setup, window_show);
    ready = true;
    for (auto& work : std::exchange(held, {})) work();
  };
  config.setup = [&] {
    shell_started = true;
    window_show.emplace(main_window::ShowSequence{"[boot]"});
    main_window::apply_window_background(*shell_ptr);
    finish_start();
  };

  // The start-up thread's call back to this thread, cleared once the event loop
  // has ended (the call may then never run).
  auto on_booted = std::make_shared<std::function<void()>>(finish_start);
  // Only the first copy of the application starts a core: a second launch
  // would otherwise scan and write the library and open the audio device
  // beside the first, only to hand its files over and end.
  bool first_instance = false;
  config.on_first_instance = [&booted, &boot_done, &options, &boot_thread, &shell_ptr, &first_instance, on_booted] {
    first_instance = true;
    platform::DesktopShell* shell = shell_ptr;
    boot_thread = std::thread([&booted, &boot_done, &options, shell, on_booted] {
      booted = boot_sequence::boot_application(std::move(options));
      boot_done.store(true);
      shell->invoke_on_main([on_booted] {
        if (*on_booted) (*on_booted)();
      });
    });
  };

  // The shell lives until the process ends: the splash timer and other detached
  // threads may still call it while the process winds down.
  platform::DesktopShell* shell = platform::make_desktop_shell(std::move(config)).release();
  shell_ptr = shell;
  const int code = shell->run(argc, argv);
  // A second launch handed its files to the first copy and started no core:
  // its run ends with the loop's code. A quit may come before the core was up:
  // the start-up thread ends first.
  *on_booted = nullptr;
  if (!first_instance) return code;
  if (boot_thread.joinable()) take_booted();
  if (!core) return code != 0 ? code : 1;
  core->events.set_sink(nullptr);
  core->tasks.wait_idle();
  // Before the core goes, and before a restart replaces this process: the
  // watchdogs, the loader and the analysis pool (with the tools it runs) end.
  stop_core_threads(*core);
  if (shell->restart_requested()) {
    // After an update the installation's current program is another file than
    // the one this process started from.
    const std::string program = shell->relaunch_program().string();
    log::info(kAppRunTarget, "[boot] restarting at the page's request as {}", program);
    // The core's tasks have returned; the runtime's idle workers end as at a quit.
    shutdown_runtime();
    paths_log::core_log_file::shutdown_logger(std::chrono::seconds(2));
    execv(program.c_str(), argv);
    std::fprintf(stderr, "could not restart %s: %s\n", program.c_str(), std::strerror(errno));
  }
  return code;
}

}  // namespace quiravo::shell
