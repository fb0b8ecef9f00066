/*
 * Saves memo and notes text without losing lines that reached the database after the editor loaded
 * its copy. Each merging save reads the stored text, combines it with the base and the new text,
 * and writes the outcome inside one db.with callback, so the lock is held from read to write. The
 * stored text is handed back because it can hold more than the editor sent.
 */
#include "customers/merge.h"

#include <unordered_set>
#include <vector>

#include "core/utf8.h"
#include "customers/customer.h"
#include "store/call_features.h"
#include "store/calls.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using store::Database;

// Lines at LF; a CR right before the LF goes with it; no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // a CR LF b LF gives "a" and "b", and empty text gives no lines. The views point into the
  // argument, so the caller's text must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return out;
}

// Reads the stored text of one row (first column) under the held lock.
Result<std::optional<std::string>> read_text(Database& conn, std::string_view sql, std::int64_t id) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, id));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return std::optional<std::string>{};
  auto text = stmt->column_text(0);
  if (!text.ok()) return err(text.error());
  return std::optional<std::string>{std::move(*text)};
}

// With no base there is nothing to compare against, so the new text replaces the stored one whole.
std::string merged(const std::optional<std::string>& base, std::string_view stored, std::string_view fresh) {
  return base ? three_way_merge(*base, stored, fresh) : std::string(fresh);
}

}  // namespace

std::string three_way_merge(std::string_view base, std::string_view stored, std::string_view fresh) {
  if (base == stored) return std::string(fresh);
  // Lines the editor had loaded are skipped below even when `fresh` lacks them, so a line the user
  // deleted does not come back.
  std::unordered_set<std::string_view> seen_by_editor;
  for (std::string_view line : split_lines(base)) {
    if (auto t = trim(line); !t.empty()) seen_by_editor.insert(t);
  }
  std::string result(fresh);
  // Trimmed forms of the result's lines; appending keeps it current, which
  // equals re-reading the result's lines before every candidate.
  std::unordered_set<std::string> in_result;
  for (std::string_view line : split_lines(fresh)) in_result.emplace(trim(line));
  // With base A, stored A B B and fresh C (one letter per line), A is in the base, the first B is
  // appended, and the second is found in in_result, which gives C B. A stored line that was
  // reworded elsewhere counts as a new line.
  for (std::string_view line : split_lines(stored)) {
    const std::string_view t = trim(line);
    if (t.empty() || seen_by_editor.count(t) != 0 || in_result.count(std::string(t)) != 0) continue;
    if (!result.empty()) result += '\n';
    result.append(line);
    in_result.emplace(t);
  }
  return result;
}

Result<std::string> update_memo_merged(store::Store& db, std::int64_t call_id, std::string_view memo,
                                       const std::optional<std::string>& base) {
  return db.with([&](Database& conn) -> Result<std::string> {
    // A failed read and an unknown call give the same message. The read is made even without a
    // base, as it is also the check that the call exists.
    auto stored = store::call_memo(conn, call_id);
    if (!stored.ok() || !*stored) return err("그런 통화가 없습니다");
    std::string out = merged(base, **stored, memo);
    QEDRIN_TRY_STATUS(store::set_call_memo(conn, call_id, out));
    return out;
  });
}

Result<std::string> save_customer_notes_merged(store::Store& db, std::int64_t customer_id, std::string_view notes,
                                               const std::optional<std::string>& base) {
  if (customer_id < 1) return err("손님이 정해지지 않았습니다");
  return db.with([&](Database& conn) -> Result<std::string> {
    // COALESCE turns NULL notes into "", so an empty optional from read_text means that no row has
    // the id.
    auto stored = read_text(conn, "SELECT COALESCE(notes,'') FROM customers WHERE id=?1", customer_id);
    if (!stored.ok()) return err(stored.error());
    if (!*stored) return err(std::string(kNoSuchCustomer));
    std::string out = merged(base, **stored, notes);
    QEDRIN_TRY_STATUS(set_customer_notes(conn, customer_id, out));
    return out;
  });
}

Status update_memo(store::Store& db, std::int64_t call_id, std::string_view memo) {
  return db.with([&](Database& conn) { return store::set_call_memo(conn, call_id, memo); });
}

}  // namespace qedrin::customers
