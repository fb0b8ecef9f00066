// Rows of the intake commands: folder scan, archive folder, re-parse, vCard
// import and the audio of one call.
#include "app/command_groups.h"
#include "intake/call_audio.h"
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
  t.sync("import_vcf", args(arg_text("path")), [](std::string path) -> Result<Json> {
    auto r = intake::import_vcf(db_conn(), path);
    if (!r.ok()) return err(r.error());
    return intake::to_json(*r);
  });
  t.sync("call_audio_mime", args(arg_i64("callId")),
         [](std::int64_t id) { return intake::call_audio_mime(db_conn(), id); });
  t.sync("read_call_audio", args(arg_i64("callId")), [](std::int64_t id) -> CommandReply {
    auto bytes = intake::read_call_audio(db_conn(), id);
    if (!bytes.ok()) return ReplyError{bytes.error()};
    return ReplyBytes{std::move(*bytes)};
  });
}

}  // namespace qedrin::app
