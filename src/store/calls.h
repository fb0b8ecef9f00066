#pragma once
// The calls table: the Call record, the row mapper and every single-call write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/speakers.h"
#include "core/result.h"
#include "store/sql.h"
#include "store/store.h"

namespace qedrin::store {

using OptText = std::optional<std::string>;

struct Call {
  std::int64_t id = 0;
  std::string file_path;
  std::string file_name;
  OptText phone;
  OptText contact_name;
  std::string contact_type = "private";
  OptText direction;
  OptText called_at;
  std::int64_t duration_sec = 0;
  OptText transcript;
  OptText summary;
  OptText memo;
  std::string status = "pending";
  OptText error;
  std::optional<std::int64_t> handled_by_agent_id;
  OptText category;
  OptText summary_line;
  OptText stream_path;
};

// The 18 members in their fixed order: f(key, value) for each.
template <typename F>
void for_each_call_member(const Call& c, F&& f) {
  f("id", c.id);
  f("file_path", c.file_path);
  f("file_name", c.file_name);
  f("phone", c.phone);
  f("contact_name", c.contact_name);
  f("contact_type", c.contact_type);
  f("direction", c.direction);
  f("called_at", c.called_at);
  f("duration_sec", c.duration_sec);
  f("transcript", c.transcript);
  f("summary", c.summary);
  f("memo", c.memo);
  f("status", c.status);
  f("error", c.error);
  f("handled_by_agent_id", c.handled_by_agent_id);
  f("category", c.category);
  f("summary_line", c.summary_line);
  f("stream_path", c.stream_path);
}

// The 18 members in their fixed order; null for an absent value.
nlohmann::ordered_json call_to_json(const Call& call);
inline void to_json(nlohmann::ordered_json& j, const Call& call) { j = call_to_json(call); }

// The calls as to_json_text writes the array of their call_to_json, written
// straight from the records. A list of 300 or 500 calls is mostly
// transcripts: as a document it held each of them once more, and its text
// was written into a buffer of fresh memory besides. The text has room for
// a reply's few bytes around it.
std::string calls_json_text(const std::vector<Call>& calls);

// Builds a Call from the current row by column name (any column order, other
// columns ignored). A missing column, a NULL where none is allowed or a value
// of another storage class is an error.
Result<Call> read_call_row(const Statement& stmt);
// The same with the columns found once for a statement (call_columns), for
// reading many rows: finding them by name for every row costs more than
// reading the row.
struct CallColumns {
  int index[18];  // -1: the statement has no such column
};
CallColumns call_columns(const Statement& stmt);
Result<Call> read_call_row(const Statement& stmt, const CallColumns& cols);

// Steps through every row; the first unreadable row or failing step is the
// answer's error, never a shorter list.
Result<std::vector<Call>> collect_call_rows(Statement& stmt);

// Nothing when no call has the id or when the statement fails; an error only
// when the database cannot be opened.
Result<std::optional<Call>> get_call(Store& store, std::int64_t id);
// The same with an unusable database read as "no such call".
std::optional<Call> call_or_none(Store& store, std::int64_t id);

// Inserts a new pending call unless the path is stored; answers the id of the
// row that holds the path.
Result<std::int64_t> insert_scanned_call(Store& store, std::string_view file_path, std::string_view file_name,
                                         const OptText& phone, const OptText& contact_name,
                                         std::string_view contact_type, const OptText& direction,
                                         const OptText& called_at);

// The same on a connection the caller holds (for inserting many in one transaction).
Result<std::int64_t> insert_scanned_call_in(Database& db, std::string_view file_path, std::string_view file_name,
                                            const OptText& phone, const OptText& contact_name,
                                            std::string_view contact_type, const OptText& direction,
                                            const OptText& called_at);

// A null category keeps the stored one.
Status save_call_result(Store& store, std::int64_t id, std::string_view transcript, std::string_view summary,
                        const OptText& summary_line, const OptText& speakers, const OptText& category,
                        std::int64_t duration_sec);
Status mark_call_error(Store& store, std::int64_t id, std::string_view error);
Status save_call_facts(Store& store, std::int64_t id, std::string_view facts);
Status save_call_score(Store& store, std::int64_t id, std::string_view score);
// A user's edit: stamps the edit time and clears facts and score.
Status save_transcript(Store& store, std::int64_t id, std::string_view transcript);
Result<OptText> transcript_edited_at(Store& store, std::int64_t id);
Status set_call_category(Store& store, std::int64_t id, const OptText& category);
// A machine rewrite (speaker labels) of the transcript `was`: no stamp,
// analyses kept. A call whose transcript is no longer `was` (a correction
// saved since it was read) is left alone; answers whether it was rewritten.
Result<bool> set_call_transcript(Store& store, std::int64_t id, std::string_view was, std::string_view transcript);
Status update_call_parsed_fields(Store& store, std::int64_t id, const OptText& phone, const OptText& contact_name,
                                 std::string_view contact_type, const OptText& direction, const OptText& called_at);
Status set_call_file_path(Store& store, std::int64_t id, std::string_view path);
Status set_call_stream_path(Store& store, std::int64_t id, std::string_view path);
Status delete_call(Store& store, std::int64_t id);

// The segments of a call's `speakers` text; nothing for a text that does not
// read (empty, not JSON, no `segments`), treated like a NULL column.
std::optional<std::vector<analysis::DiarSeg>> parse_speakers_json(std::string_view text);

}  // namespace qedrin::store
