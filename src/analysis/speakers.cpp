/*
 * Reads lists of speaker segments from two kinds of document that share one layout. Both text
 * readers go through read_segment_document and differ only in the struct name they hand to
 * read_record.
 */
#include "analysis/speakers.h"

#include <fmt/format.h>

namespace qedrin::analysis {

// Times are taken as given, with no check that the end follows the start, so users of the segments
// have to handle reversed or empty ones.
Result<DiarSeg> read_diar_seg(const DocValue& v) {
  DiarSeg seg;
  Status st =
      read_record(v, "struct DiarSeg",
                  {f64_field("start", seg.start), f64_field("end", seg.end), text_field("speaker", seg.speaker)}, 3);
  if (!st) return std::move(st).take_error();
  return seg;
}

Result<std::vector<DiarSeg>> read_diar_seg_list(const DocValue& v) {
  return read_record_list<DiarSeg>(v, read_diar_seg);
}

namespace {

// The inner callback fills the local list by reference; an error in any nested reader is passed up
// in place of a partial list.
Result<std::vector<DiarSeg>> read_segment_document(std::string_view text, std::string_view name) {
  return read_document(text, [&](const DocValue& doc) -> Result<std::vector<DiarSeg>> {
    std::vector<DiarSeg> segments;
    Status st = read_record(doc, fmt::format("struct {}", name),
                            {{"segments", false,
                              [&](const DocValue& x) -> Status {
                                auto list = read_diar_seg_list(x);
                                if (!list) return std::move(list).take_error();
                                segments = std::move(*list);
                                return ok_status();
                              }}},
                            1);
    if (!st) return std::move(st).take_error();
    return segments;
  });
}

}  // namespace

Result<std::vector<DiarSeg>> read_diar_out(std::string_view text) { return read_segment_document(text, "DiarOut"); }

Result<std::vector<DiarSeg>> read_speakers_json(std::string_view text) {
  return read_segment_document(text, "SpeakersJson");
}

}  // namespace qedrin::analysis
