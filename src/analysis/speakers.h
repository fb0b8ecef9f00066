#pragma once
// Speaker segment documents: the separation script's output (`DiarOut`) and
// the calls table's `speakers` column (`SpeakersJson`). Both are an object
// {"segments": [...]} or a one-element array holding the segment list.
#include <string>
#include <string_view>
#include <vector>

#include "analysis/typed_doc.h"
#include "core/result.h"

namespace qedrin::analysis {

struct DiarSeg {
  double start = 0.0;
  double end = 0.0;
  std::string speaker;
};

Result<std::vector<DiarSeg>> read_diar_out(std::string_view text);
Result<std::vector<DiarSeg>> read_speakers_json(std::string_view text);

// One segment record: {"start","end","speaker"} or [start, end, speaker].
Result<DiarSeg> read_diar_seg(const DocValue& v);
Result<std::vector<DiarSeg>> read_diar_seg_list(const DocValue& v);

}  // namespace qedrin::analysis
