/*
 * Swaps the running flag first, then hands the already set flag to a RunClaim that clears it.
 */
#include "core/run_flags.h"

#include <string>

namespace qedrin {

Result<RunClaim> claim_run(RunFlag& running, RunFlag* cancel, std::string_view refusal) {
  if (!RunClaim::try_claim(running)) return err(std::string(refusal));
  if (cancel) cancel->store(0);
  return RunClaim(running);
}

}  // namespace qedrin
