#include "phonelink/memos.h"

#include <optional>
#include <vector>

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"
#include "phonelink/caller_summary.h"
#include "phonelink/queries.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::phonelink {
namespace {

std::string appended(const std::string& stored, const std::string& line) {
  if (trim(stored).empty()) return line;
  return stored + "\n" + line;
}

struct RecentCall {
  std::int64_t id = 0;
  std::string memo;
};

std::optional<RecentCall> latest_recent_call(store::Database& conn, const std::vector<std::string>& variants) {
  auto stmt = conn.prepare(
      "SELECT id, COALESCE(memo,'') FROM calls\n"
      "                  WHERE phone IN (" +
      store::numbered_placeholders(1, variants.size()) +
      ") AND called_at IS NOT NULL\n"
      "                    AND substr(called_at,1,10) >= date('now','localtime','-7 days')\n"
      "                  ORDER BY called_at DESC LIMIT 1");
  if (!stmt.ok() || !store::bind_texts(*stmt, variants).ok()) return std::nullopt;
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto id = store::int_at(*stmt, 0);
  auto memo = store::text_at(*stmt, 1);
  if (!id.ok() || !memo.ok()) return std::nullopt;
  return RecentCall{*id, std::move(memo).value()};
}

}  // namespace

Result<std::string> append_phone_memo(store::Store& db, std::string_view phone, std::string_view text_in,
                                      std::string_view dev) {
  const std::string text = trim_cut(text_in, 1000);
  if (text.empty()) return err(std::string(kEmptyMemo));
  const std::string canonical = normalize_phone(phone);
  const std::vector<std::string> variants = phone_variants(phone);
  if (canonical.empty() || variants.empty()) return err(std::string(kOddNumber));
  const std::string device(trim(dev));

  // On disk before the phone hears where it went.
  return store::with_durably(db, [&](store::Database& conn) -> Result<std::string> {
    std::string line = "[폰 " + sqlite_now_local();
    if (!device.empty()) line += " · " + device;
    line += "] " + text;

    if (auto call = latest_recent_call(conn, variants)) {
      QEDRIN_TRY_STATUS(
          store::run_write(conn, "UPDATE calls SET memo=?1 WHERE id=?2", appended(call->memo, line), call->id));
      return std::string("call");
    }
    // A lookup that failed is not "nobody": filing as new would duplicate the customer.
    auto customer = find_customer_by_phones(conn, variants);
    if (!customer.ok()) return err(customer.error());
    if (*customer) {
      QEDRIN_TRY_STATUS(store::run_write(conn, "UPDATE customers SET notes=?1, updated_at=datetime('now') WHERE id=?2",
                                         appended((*customer)->notes, line), (*customer)->id));
      return std::string("customer");
    }
    QEDRIN_TRY_STATUS(store::run_write(conn,
                                       "INSERT INTO customers(name, phone, notes, source) VALUES(?1,?2,?3,'tovan')",
                                       canonical, canonical, line));
    return std::string("new");
  });
}

}  // namespace qedrin::phonelink
