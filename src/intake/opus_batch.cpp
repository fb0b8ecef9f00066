/*
 * Runs the Opus conversion over the candidates the store lists, one call at a time, and reports
 * each step as a progress event. The caller claims the run first; convert_existing_opus then reads
 * the settings and passes the batch OPUS_CANCEL, the flag that cancel_opus_convert sets from
 * outside. The delete setting both picks the candidates and steers each conversion, so the count
 * of candidates is taken with it too.
 */
#include "intake/opus_batch.h"

#include <exception>

#include "core/events.h"
#include "core/utf8.h"
#include "intake/opus.h"
#include "store/worklists.h"

namespace qedrin::intake {

RunFlag OPUS_RUNNING{0};
RunFlag OPUS_CANCEL{0};

const RunKind OPUS_RUN{OPUS_RUNNING, &OPUS_CANCEL, kOpusAlreadyRunning};

Result<RunClaim> claim_opus_run() { return claim_run(OPUS_RUN); }
bool is_opus_running() { return flag_set(OPUS_RUNNING); }
void cancel_opus_convert() { set_flag(OPUS_CANCEL); }

void to_json(nlohmann::ordered_json& j, const OpusBatchResult& r) {
  j = nlohmann::ordered_json::object();
  j["converted"] = r.converted;
  j["deleted_originals"] = r.deleted_originals;
  j["failed"] = r.failed;
  j["saved_bytes"] = r.saved_bytes;
}

void emit_opus_progress(std::uint64_t index, std::uint64_t total, std::string_view file_name, std::string_view stage,
                        std::string_view message) {
  nlohmann::ordered_json p;
  p["index"] = index;
  p["total"] = total;
  p["file_name"] = decode_utf8_lossy(file_name);
  p["stage"] = std::string(stage);
  p["message"] = decode_utf8_lossy(message);
  try {
    emit_event("opus-progress", p);
  } catch (...) {
  }
}

Result<OpusBatchResult> convert_opus_batch(store::Store& db, std::uint32_t bitrate, bool delete_originals,
                                           const RunFlag& cancel) {
  auto candidates = store::list_opus_candidates(db, delete_originals);
  if (!candidates.ok()) return std::move(candidates).take_error();
  const std::uint64_t total = candidates->size();
  OpusBatchResult sum;
  for (std::uint64_t p = 0; p < total; ++p) {
    const auto& c = (*candidates)[p];
    // Read between calls, so a conversion already under way finishes first. The event carries p,
    // the number of calls already dealt with: cancelling before the third of ten reports 2 of 10.
    // The partial sum is returned as a success.
    if (flag_set(cancel)) {
      emit_opus_progress(p, total, "", "cancelled", "사용자가 중단했습니다");
      return sum;
    }
    emit_opus_progress(p + 1, total, c.file_name, "converting", "압축 중…");
    auto r = convert_call_to_opus(db, c.id, c.file_path, bitrate, delete_originals);
    // A failed call does not end the batch: it is counted, and its error text becomes the event's
    // message.
    if (!r.ok()) {
      emit_opus_progress(p + 1, total, c.file_name, "error", r.error());
      ++sum.failed;
      continue;
    }
    if (r->converted) ++sum.converted;
    if (r->deleted_original) {
      ++sum.deleted_originals;
      sum.saved_bytes += r->saved_bytes;
    }
  }
  emit_opus_progress(total, total, "", "done", "완료");
  return sum;
}

Result<OpusBatchResult> convert_existing_opus(store::Store& db) {
  // An exception ends the batch as an error result, and the counts gathered so far are lost with
  // it.
  try {
    return convert_opus_batch(db, opus_bitrate_setting(db), opus_delete_original_setting(db), OPUS_CANCEL);
  } catch (const std::exception& e) {
    return err(std::string("변환 작업 스레드 오류: ") + e.what());
  }
}

Result<std::uint64_t> count_opus_candidates(store::Store& db) {
  auto candidates = store::list_opus_candidates(db, opus_delete_original_setting(db));
  if (!candidates.ok()) return std::move(candidates).take_error();
  return static_cast<std::uint64_t>(candidates->size());
}

}  // namespace qedrin::intake
