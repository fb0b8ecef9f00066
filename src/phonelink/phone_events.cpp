/*
 * Fills in missing numbers on recorded calls by matching them in time with the paired phone's log.
 * For each candidate call it loads the log of the surrounding days, keeps the events that fit the
 * call's start or end, and proposes a number only if they all name the same one. A named contact's
 * phonebook entries can then veto the proposal before the call is updated. Each step enters
 * db.with anew, so the data may change between steps.
 */
#include "phonelink/phone_events.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"
#include "customers/phonebook.h"
#include "store/caller_history.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::phonelink {

using store::Database;
using store::Store;
using store::text_at;
namespace {

// Seconds an answered or outgoing event may lie from the call's end, on either side; the next
// value is how long before the start a dialed event may lie.
constexpr std::int64_t kEndWindowSec = 90;
constexpr std::int64_t kDialWindowSec = 120;

using Candidate = store::UnnumberedCall;

struct LogEntry {
  std::string at;
  std::string dir;
  std::string kind;
  std::string phone;
};

// `open` covers a call whose direction is unset or not recognised; it rules out no event.
enum class Direction { in, out, open };

Result<std::vector<Candidate>> candidate_calls(Store& db, std::int64_t days) {
  return db.with([&](Database& conn) { return store::unnumbered_calls(conn, days); });
}

// Takes one day either side because a call can cross midnight: one that starts at 23:58 and lasts
// five minutes ends on the next date, and so does its event.
Result<std::vector<LogEntry>> events_around(Store& db, const std::string& day) {
  return db.with([&](Database& conn) -> Result<std::vector<LogEntry>> {
    auto stmt = conn.prepare(
        "SELECT at, dir, kind, phone FROM phone_events\n"
        "WHERE kind IN ('answered','outgoing','dialed')\n"
        "AND substr(at,1,10) >= date(?1,'-1 day') AND substr(at,1,10) <= date(?1,'+1 day')");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, day));
    std::vector<LogEntry> out;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row) return out;
      LogEntry e;
      std::string* cols[] = {&e.at, &e.dir, &e.kind, &e.phone};
      bool readable = true;
      // A row with an unreadable column is dropped and reading goes on; only a failing step ends
      // the load with an error.
      for (int i = 0; i < 4 && readable; ++i) {
        auto v = text_at(*stmt, i);
        if (v.ok())
          *cols[i] = std::move(v).value();
        else
          readable = false;
      }
      if (readable) out.push_back(std::move(e));
    }
  });
}

Direction direction_of(const std::optional<std::string>& direction) {
  if (direction == "inbound") return Direction::in;
  if (direction == "outbound") return Direction::out;
  return Direction::open;
}

// Answered and outgoing events are measured against the call's end, dialed ones against its start.
// For a call from second 1000 to 1060, an answered event fits from 970 to 1150 and a dialed one
// from 880 to 1000. A dialed event never fits an inbound call.
bool event_matches(const LogEntry& e, std::int64_t t, std::int64_t start, std::int64_t end, Direction dir) {
  if (e.kind == "answered" || e.kind == "outgoing") {
    if (std::llabs(t - end) > kEndWindowSec) return false;
    if (dir == Direction::in) return e.dir == "in";
    if (dir == Direction::out) return e.dir == "out";
    return true;
  }
  if (e.kind == "dialed") return dir != Direction::in && t <= start && start - t <= kDialWindowSec;
  return false;
}

// The one number the matching events agree on, if any.
std::optional<std::string> proposal_for(const Candidate& call, const std::vector<LogEntry>& events) {
  auto start = parse_datetime_secs(call.called_at);
  // Without a positive length and a readable start there is no end to measure from.
  if (call.duration_sec <= 0 || !start) return std::nullopt;
  const std::int64_t end = *start + call.duration_sec;
  const Direction dir = direction_of(call.direction);
  std::vector<std::string> numbers;
  for (const LogEntry& e : events) {
    auto t = parse_datetime_secs(e.at);
    if (!t || !event_matches(e, *t, *start, end, dir)) continue;
    if (!trim(e.phone).empty()) numbers.push_back(e.phone);
  }
  if (numbers.empty()) return std::nullopt;
  // Numbers are compared as written, so one number in two spellings counts as disagreement and
  // yields no proposal.
  if (std::any_of(numbers.begin(), numbers.end(), [&](const std::string& n) { return n != numbers.front(); }))
    return std::nullopt;
  return numbers.front();
}

}  // namespace

Result<std::uint64_t> backfill_phones_from_events(Store& db, std::int64_t days) {
  days = std::clamp<std::int64_t>(days, 1, 30);
  auto calls = candidate_calls(db, days);
  if (!calls.ok()) return err(calls.error());
  std::uint64_t total = 0;
  for (const Candidate& call : *calls) {
    if (call.called_at.size() < 10) continue;
    auto events = events_around(db, call.called_at.substr(0, 10));
    // A failed or empty log read skips this call only; the remaining calls are still tried.
    if (!events.ok() || events->empty()) continue;
    auto proposal = proposal_for(call, *events);
    if (!proposal) continue;
    if (call.contact_name && !trim(*call.contact_name).empty()) {
      auto book =
          db.with([&](Database& conn) { return customers::phonebook_numbers(conn, trim(*call.contact_name), 10); });
      if (!book.ok()) continue;
      const std::string wanted = normalize_phone(*proposal);
      // A name with phonebook entries needs one that equals the proposal after normalizing both. A
      // name without entries raises no objection.
      if (!book->empty() &&
          std::none_of(book->begin(), book->end(), [&](const std::string& n) { return normalize_phone(n) == wanted; }))
        continue;
    }
    auto changed = db.with([&](Database& conn) { return store::give_phone_to_call(conn, call.id, *proposal); });
    if (!changed.ok()) return err(changed.error());
    total += static_cast<std::uint64_t>(*changed);
  }
  return total;
}

}  // namespace qedrin::phonelink
