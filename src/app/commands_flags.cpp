// Rows of the five run-flag commands.
#include "app/command_groups.h"
#include "core/run_flags.h"
#include "engines/engine_run.h"
#include "intake/opus_batch.h"
#include "pipeline/batch.h"
#include "runtime/downloader.h"

namespace qedrin::app {

void register_flag_commands(CommandTable& t) {
  t.sync("cancel_download", [] { set_flag(runtime::DOWNLOAD_CANCEL); });
  t.sync("cancel_batch", [] {
    // The flag first: the killed call comes back to a batch that already stops.
    set_flag(pipeline::BATCH_CANCEL);
    engines::cancel_call();
  });
  t.sync("is_batch_running", [] { return flag_set(pipeline::BATCH_RUNNING); });
  t.sync("is_opus_running", [] { return flag_set(intake::OPUS_RUNNING); });
  t.sync("cancel_opus_convert", [] { set_flag(intake::OPUS_CANCEL); });
}

}  // namespace qedrin::app
