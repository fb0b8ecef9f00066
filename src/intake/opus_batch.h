#pragma once
// Opus copies of every processed call that lacks one, one call after the
// other, with `opus-progress` events, a cancel flag and a summary.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/run_flags.h"
#include "store/store.h"

namespace qedrin::intake {

extern RunFlag OPUS_RUNNING;
extern RunFlag OPUS_CANCEL;
inline constexpr std::string_view kOpusAlreadyRunning = "이미 Opus 일괄 변환이 진행 중입니다.";
// OPUS_RUNNING held, OPUS_CANCEL cleared at the start, the refusal meanwhile.
extern const RunKind OPUS_RUN;
Result<RunClaim> claim_opus_run();
bool is_opus_running();
void cancel_opus_convert();

struct OpusBatchResult {
  std::uint64_t converted = 0;
  std::uint64_t deleted_originals = 0;
  std::uint64_t failed = 0;
  std::uint64_t saved_bytes = 0;
};
void to_json(nlohmann::ordered_json& j, const OpusBatchResult& r);

// `opus-progress` {index, total, file_name, stage, message}.
void emit_opus_progress(std::uint64_t index, std::uint64_t total, std::string_view file_name, std::string_view stage,
                        std::string_view message);

// The run itself; `cancel` is read before each call.
Result<OpusBatchResult> convert_opus_batch(store::Store& db, std::uint32_t bitrate, bool delete_originals,
                                           const RunFlag& cancel);

// The command body, run under a claim of OPUS_RUN: reads the settings and
// runs the batch with OPUS_CANCEL.
Result<OpusBatchResult> convert_existing_opus(store::Store& db);

// How many calls a run would take now.
Result<std::uint64_t> count_opus_candidates(store::Store& db);

}  // namespace qedrin::intake
