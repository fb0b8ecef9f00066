// The program: the shell layer with the command table behind it.
#include <malloc.h>

#include "app/archive_schema.h"
#include "app/dispatcher.h"
#include "engines/resident.h"
#include "intake/playback_scope.h"
#include "phonelink/server.h"
#include "pipeline/scheduler.h"
#include "platform/runtime_dir.h"
#include "runtime/system_report.h"
#include "shell/local_files.h"
#include "shell/startup.h"
#include "store/store.h"

int main(int argc, char** argv) {
  using namespace qedrin;
  // Every worker thread would otherwise get an allocator arena of its own
  // and keep what it once used. One per read connection: reads run at once
  // (the dashboard's seven) then take no turns at an arena's lock, and the
  // resident size still levels off.
  mallopt(M_ARENA_MAX, static_cast<int>(store::Store::kReaders));
  store::db_conn().set_schema(app::archive_schema());
  shell::ShellSetup setup;
  setup.dispatch = [](app::CommandRequest req, app::ReplyFn reply) {
    return app::dispatch_command(std::move(req), std::move(reply));
  };
  // Playback serves the recordings the database knows and the recordings
  // under the recordings and archive folders, nothing else.
  setup.file_scope = [](const std::filesystem::path& canonical, const std::filesystem::path& asked) {
    return intake::may_serve_recording(canonical, asked);
  };
  // The first-run check's hardware report, made while the window and the
  // page load.
  setup.hooks.on_start = [] { runtime::begin_hardware_probe(); };
  // Started once the event loop is ready; never joined.
  setup.hooks.on_setup = [] { pipeline::start_scheduler_thread(); };
  setup.hooks.on_exit = [] {
    runtime::end_hardware_probe();  // before a restart's exec, which would leave it unreaped
    engines::stop_resident_servers();
    phonelink::stop_missed_server();
    store::db_conn().fold_log();
  };
  const int code = shell::run_shell(argc, argv, std::move(setup));
  runtime::end_hardware_probe();
  return code;
}
