#include "core/run_flags.h"

#include <string>

namespace qedrin {

RunFlag BATCH_RUNNING{0};
RunFlag BATCH_CANCEL{0};
RunFlag OPUS_RUNNING{0};
RunFlag OPUS_CANCEL{0};
RunFlag DOWNLOAD_CANCEL{0};

Result<RunClaim> claim_run(RunFlag& running, RunFlag* cancel, std::string_view refusal) {
  if (!RunClaim::try_claim(running)) return err(std::string(refusal));
  if (cancel) cancel->store(0);
  return RunClaim(running);
}

Result<RunClaim> claim_batch_run() { return claim_run(BATCH_RUNNING, &BATCH_CANCEL, kBatchAlreadyRunning); }

Result<RunClaim> claim_opus_run() { return claim_run(OPUS_RUNNING, &OPUS_CANCEL, kOpusAlreadyRunning); }

}  // namespace qedrin
