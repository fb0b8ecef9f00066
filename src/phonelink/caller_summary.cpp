#include "phonelink/caller_summary.h"

#include <algorithm>
#include <cstdlib>

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"
#include "customers/callbacks.h"
#include "customers/customer.h"
#include "customers/phonebook.h"
#include "phonelink/events.h"
#include "store/caller_history.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::phonelink {
namespace {

// Seconds between a phone event and a listed contact up to which, inclusive, they count as the
// same one.
constexpr std::int64_t kSameContactSec = 300;

// A failure at any step, from preparing to reading the cell, counts as 0.
std::int64_t query_count(store::Database& conn, std::string_view sql, const std::vector<std::string>& variants) {
  auto stmt = store::prepare_in_list(conn, sql, variants);
  if (!stmt.ok()) return 0;
  auto row = stmt->step();
  if (!row.ok() || !*row) return 0;
  auto n = store::int_at(*stmt, 0);
  return n.ok() ? *n : 0;
}

// A text of blanks only is no text.
std::optional<std::string> filled(std::optional<std::string> text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return text;
}

// Rows of a list statement: unreadable rows skipped, a failing step ends it.
template <typename Read>
void each_row(store::Statement& stmt, Read read) {
  while (true) {
    auto row = stmt.step();
    if (!row.ok() || !*row) return;
    read(stmt);
  }
}

// A time that cannot be parsed is close to nothing, so its event stays in the timeline.
bool close_in_time(const std::string& a, const std::string& b) {
  auto ta = parse_datetime_secs(a);
  auto tb = parse_datetime_secs(b);
  return ta && tb && std::llabs(*ta - *tb) <= kSameContactSec;
}

std::vector<TimelineLine> recent_lines(store::Database& conn, const std::vector<std::string>& variants) {
  std::vector<TimelineLine> lines;
  for (const store::CallLine& call : store::recent_call_lines_of(conn, variants))
    lines.push_back({short_stamp(call.called_at), "rec", call.summary_line});
  std::vector<TimelineLine> events;
  if (auto stmt = store::prepare_in_list(
          conn, "SELECT at, kind FROM phone_events WHERE phone IN ({}) ORDER BY at DESC LIMIT 5", variants);
      stmt.ok()) {
    each_row(*stmt, [&](const store::Statement& s) {
      auto at = store::text_at(s, 0);
      auto kind = store::text_at(s, 1);
      if (at.ok() && kind.ok()) events.push_back({short_stamp(*at), *kind, ""});
    });
  }
  // An answered or outgoing event beside a recorded call is the same contact.
  for (TimelineLine& e : events) {
    // Events of other kinds are kept even right beside a recording.
    const bool contact = e.kind == "answered" || e.kind == "outgoing";
    if (contact &&
        std::any_of(lines.begin(), lines.end(), [&](const TimelineLine& l) { return close_in_time(l.at, e.at); }))
      continue;
    lines.push_back(std::move(e));
  }
  // Sorting has to come before the cut. Calls and events were appended one after the other, so
  // cutting first could drop events newer than the calls that stay.
  if (lines.size() > 1) sort_timeline_desc(lines);
  if (lines.size() > 5) lines.resize(5);
  return lines;
}

void add_open_tasks(store::Database& conn, const std::vector<std::string>& variants, CallerSummary& s) {
  if (auto stmt = customers::open_callbacks_of(conn, variants); stmt.ok()) {
    for (DueItem& item : collect_due_callbacks(*stmt)) {
      if (s.due.empty() && !item.due.empty()) s.due = item.due;
      // The text is copied before the item is moved from on the next line.
      if (!item.text.empty()) s.open_todos.push_back(item.text);
      s.todo_items.push_back(std::move(item));
    }
  }
  if (auto stmt = store::open_todos_of(conn, variants); stmt.ok()) {
    for (DueItem& item : collect_due_todos(*stmt)) {
      if (std::find(s.open_todos.begin(), s.open_todos.end(), item.text) == s.open_todos.end())
        s.open_todos.push_back(item.text);
      s.todo_items.push_back(std::move(item));
    }
  }
}

// Without a line break the search gives npos, and substr then returns the whole text.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

std::string last_filled_line(std::string_view text) {
  std::string_view last;
  std::size_t start = 0;
  // Each CR and LF ends a line by itself, so "a\r\nb\n" splits into "a", "", "b" and ""; the blank
  // ones are passed over and "b" is the answer. Setting `start` to one past the size ends the
  // loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (!trim(line).empty()) last = line;
    start = end + 1;
  }
  return std::string(last);
}

}  // namespace

void to_json(Json& out, const CustomerBrief& c) {
  out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["grade"] = c.grade;
  out["note"] = c.note;
}

void to_json(Json& out, const CallerSummary& s) {
  out = Json::object();
  out["phone"] = s.phone;
  out["name"] = s.name;
  out["calls"] = s.calls;
  out["last_at"] = s.last_at;
  out["last_summary"] = s.last_summary;
  out["open_todos"] = s.open_todos;
  out["due"] = s.due;
  out["recent"] = s.recent;
  out["todo_items"] = s.todo_items;
  if (s.customer) out["customer"] = *s.customer;
  out["last_memo"] = s.last_memo;
}

// The limit counts characters of the trimmed text, not bytes, and the "…" comes on top: "abcd"
// with limit 3 gives "abc…".
std::string clip_text(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = trim(text);
  if (char_count(trimmed) <= limit) return std::string(trimmed);
  return std::string(cut_chars(trimmed, limit)) + "…";
}

Result<CallerSummary> build_caller_summary(store::Store& db, std::string_view phone_in) {
  const std::string_view trimmed = trim(phone_in);
  if (trimmed.empty()) return err(std::string(kEmptyPhone));
  CallerSummary s;
  // The shortened number is both what the reply shows and what the variants are made from.
  s.phone = std::string(cut_chars(trimmed, 40));
  const std::vector<std::string> variants = phone_variants(s.phone);
  // With nothing to look up, the answer is a summary holding only the phone, not an error.
  if (variants.empty()) return s;

  // One read transaction on a reader beside the writer, so a lookup sees one
  // state and does not wait for writes. A failed open of the database reads
  // as "nothing known", like any failure here.
  (void)db.read([&](store::Database& conn) -> Status {
    s.calls = store::count_calls_of(conn, variants) +
              query_count(conn, "SELECT COUNT(*) FROM phone_events WHERE phone IN ({})", variants);
    // A name stored with the calls goes before the phonebook's; a blank one counts as missing.
    auto name = filled(store::latest_contact_name_of(conn, variants));
    if (!name) name = customers::phonebook_name_of(conn, variants);
    s.name = name.value_or("");
    auto call_at = filled(store::latest_called_at_of(conn, variants));
    auto event_at = filled(store::first_text_in_list(
        conn, "SELECT at FROM phone_events WHERE phone IN ({}) ORDER BY at DESC LIMIT 1", variants));
    // Both times are brought to the same short form because they are compared as text below, which
    // picks the later one only while that form sorts by time.
    const std::string c = call_at ? short_stamp(*call_at) : "";
    const std::string e = event_at ? short_stamp(*event_at) : "";
    if (call_at && event_at)
      s.last_at = e > c ? e : c;
    else
      s.last_at = call_at ? c : e;
    s.last_summary = filled(store::latest_summary_of(conn, variants)).value_or("");
    add_open_tasks(conn, variants, s);
    s.recent = recent_lines(conn, variants);

    // Declared outside the lookup because the memo falls back to this customer's notes further
    // down. A failed lookup and no match both leave it empty.
    std::optional<customers::CustomerMatch> customer;
    auto found = customers::find_customer_by_phones(conn, variants);
    if (found.ok() && *found) {
      customer = std::move(**found);
      s.customer =
          CustomerBrief{customer->id, customer->name, customer->grade, clip_text(first_line(customer->notes), 60)};
    }

    std::optional<std::string> memo = store::recent_memo_of(conn, variants);
    // A memo from the calls goes first, then the customer's notes, then nothing. The customer
    // brief shows the first line of the notes, whereas this takes the last line that is not blank.
    if (!memo) memo = customer ? customer->notes : std::string();
    s.last_memo = clip_text(last_filled_line(*memo), 120);
    return ok_status();
  });
  return s;
}

}  // namespace qedrin::phonelink
