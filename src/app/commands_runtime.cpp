// Rows of the runtime folder, download, hardware and speaker-separation
// environment commands.
#include "app/command_groups.h"
#include "platform/runtime_dir.h"
#include "runtime/catalogue.h"
#include "runtime/diarize_setup.h"
#include "runtime/downloader.h"
#include "runtime/runtime_files.h"
#include "runtime/runtime_paths.h"
#include "runtime/system_report.h"

namespace qedrin::app {

namespace {

// Serves the runtime folder, downloads, hardware detection and the speaker-separation environment,
// with this helper as the one custom decoder. It builds a nlohmann::json from the command's value
// and gives that to the parser. The result carries either the items or an error, so
// download_runtime's lambda takes a plain vector and needs no parsing of its own. The two
// installing rows name their run flag in claims(), and their lambdas neither take nor release it.
Result<std::vector<runtime::DownloadItem>> decode_download_items(const Json& v) {
  return runtime::download_items_from_json(nlohmann::json(v));
}

}  // namespace

void register_runtime_commands(CommandTable& t) {
  namespace rt = runtime;
  t.sync("runtime_dir", [] { return platform::runtime_dir_text(); });
  t.sync("installed_state", args(arg_text_pairs("items")),
         [](std::vector<TextPair> items) { return rt::installed_state(items); });
  t.sync("runtime_catalogue", [] { return rt::runtime_catalogue(); });
  t.sync("diarize_env_installed", [] { return rt::diarize_env_installed(); });

  // Progress goes out as `dl-progress` events to every page.
  t.async_blocking(
      "download_runtime", claims(rt::DOWNLOAD_RUN),
      args(arg_app(), arg_record<std::vector<rt::DownloadItem>>("items", "download items", decode_download_items)),
      [](Origin, std::vector<rt::DownloadItem> items) { return rt::download_runtime(items); });
  // Takes no arguments and names no item, so it addresses the download run as a whole.
  t.sync("cancel_download", [] { rt::cancel_download(); });
  // `force` has three states, missing, false and true, and the missing one is passed on as nullopt
  // instead of being turned into false.
  t.async_blocking("list_downloaded_files", args(arg_opt_bool("force")),
                   [](std::optional<bool> force) { return rt::list_downloaded_files(force); });
  t.async_blocking("delete_downloaded_file", args(arg_text("pathRel")),
                   [](std::string path_rel) { return rt::delete_downloaded_file(path_rel); });

  t.sync("detect_system", [] { return rt::detect_system(); });
  // The memory size comes from the caller as an unsigned number; this row does not run
  // detect_system itself, so a page can ask about any size.
  t.sync("recommend_profile", args(arg_u64("vramMb")),
         [](std::uint64_t vram_mb) { return rt::recommend_profile(vram_mb); });

  // Progress goes out as `diarize-setup-progress` events to every page.
  t.async_blocking("install_diarize_env", claims(rt::DIARIZE_SETUP_RUN), args(arg_app()),
                   [](Origin) { return rt::install_diarize_env(); });
  t.async_blocking("diarize_gpu_status", args(arg_opt_bool("force")),
                   [](std::optional<bool> force) { return rt::diarize_gpu_status(force); });
}

}  // namespace qedrin::app
