// The program: the shell layer with the command table behind it.
#include "app/dispatcher.h"
#include "platform/runtime_dir.h"
#include "shell/local_files.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  using namespace qedrin;
  shell::ShellSetup setup;
  setup.dispatch = [](app::CommandRequest req, app::ReplyFn reply) {
    return app::dispatch_command(std::move(req), std::move(reply));
  };
  // Playback may read the runtime folder's default archive and recordings
  // folders; the configured folders and the calls' own files join later.
  const auto runtime = platform::resolve_runtime_dir();
  setup.file_scope = shell::folder_scope({runtime / "archive", runtime / "recordings"});
  // The scheduler thread and the resident engine servers plug in here.
  setup.hooks.on_setup = [] {};
  setup.hooks.on_exit = [] {};
  return shell::run_shell(argc, argv, std::move(setup));
}
