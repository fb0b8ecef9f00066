// Rows of the engine cancel and the Opus conversion commands.
#include "app/command_groups.h"
#include "engines/engine_run.h"
#include "intake/opus_batch.h"
#include "store/store.h"

namespace qedrin::app {

void register_opus_commands(CommandTable& t) {
  t.sync("cancel_call", [] { engines::cancel_call(); });
  // Progress goes out as `opus-progress` events to every page.
  t.async_blocking("convert_existing_opus", [] { return intake::convert_existing_opus(store::db_conn()); });
  t.sync("count_opus_candidates", [] { return intake::count_opus_candidates(store::db_conn()); });
}

}  // namespace qedrin::app
