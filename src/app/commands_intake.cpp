// Rows of the intake commands: folder scan, archive folder, re-parse, vCard
// import, the audio of one call and the Opus copies.
#include "app/command_groups.h"
#include "intake/call_audio.h"
#include "intake/opus_batch.h"
#include "intake/scan.h"
#include "intake/vcf_import.h"
#include "store/store.h"

namespace qedrin::app {

void register_intake_commands(CommandTable& t) {
  using store::db_conn;
  t.sync("scan_recordings", args(arg_text("folder"), arg_bool("recursive")),
         [](std::string folder, bool recursive) { return intake::scan_recordings(db_conn(), folder, recursive); });
  t.sync("archive_base_dir", [] { return intake::archive_base_dir(db_conn()); });
  t.sync("reparse_all", [] { return intake::reparse_all(db_conn()); });
  t.sync("import_vcf", args(arg_text("path")), [](std::string path) { return intake::import_vcf(db_conn(), path); });
  t.sync("call_audio_mime", args(arg_i64("callId")),
         [](std::int64_t id) { return intake::call_audio_mime(db_conn(), id); });
  t.sync("read_call_audio", args(arg_i64("callId")), [](std::int64_t id) -> CommandReply {
    auto bytes = intake::read_call_audio(db_conn(), id);
    if (!bytes.ok()) return ReplyError{bytes.error()};
    return ReplyBytes{std::move(*bytes)};
  });

  // Progress goes out as `opus-progress` events to every page.
  t.async_blocking("convert_existing_opus", claims(intake::OPUS_RUN),
                   [] { return intake::convert_existing_opus(db_conn()); });
  t.sync("count_opus_candidates", [] { return intake::count_opus_candidates(db_conn()); });
  t.sync("is_opus_running", [] { return intake::is_opus_running(); });
  t.sync("cancel_opus_convert", [] { intake::cancel_opus_convert(); });
}

}  // namespace qedrin::app
