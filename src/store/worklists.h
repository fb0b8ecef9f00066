#pragma once
// Snapshots of calls for the long-running jobs, read whole under the lock. A
// failure while reading rows is an error, never a shorter list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::store {

struct AnalysisBacklogItem {
  std::int64_t id = 0;
  std::string transcript;
  bool need_facts = false;
  bool need_score = false;
  bool need_tone = false;
};

struct OpusCandidate {
  std::int64_t id = 0;
  std::string file_path;
  std::string file_name;
};

struct RelabelCandidate {
  std::int64_t id = 0;
  std::string transcript;
  std::string speakers;  // the column as stored
};

// Every call not "done", oldest called_at first (NULL first), then by id.
Result<std::vector<std::int64_t>> list_unfinished_call_ids(Store& store);
// Calls with a transcript and a missing facts, score or tone; newest first.
Result<std::vector<AnalysisBacklogItem>> list_analysis_backlog(Store& store, std::int64_t limit);
// Finished calls without an Opus copy; with `delete_originals` also those whose
// own recording is not yet an Opus file. In id order.
Result<std::vector<OpusCandidate>> list_opus_candidates(Store& store, bool delete_originals);
// Whether a call other than `id` holds `path` as its recording or its copy.
Result<bool> is_path_used_by_other_call(Store& store, std::int64_t id, std::string_view path);
Result<std::vector<std::pair<std::int64_t, std::string>>> list_call_file_names(Store& store);
Result<std::vector<RelabelCandidate>> list_calls_with_speakers(Store& store);
// The same texts of one call; nothing when it has no speaker segments or no
// transcript, or no call has the id.
Result<std::optional<RelabelCandidate>> call_speakers_and_transcript(Store& store, std::int64_t id);

}  // namespace qedrin::store
