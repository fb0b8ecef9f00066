/*
 * Looks up calls by serial: the trimmed text is matched in lower case against call_serials, then
 * each matching call is fetched by id. One unreadable row fails the whole lookup.
 */
#include "store/serials.h"

#include "core/utf8.h"
#include "store/row.h"
#include "store/search.h"
#include "store/sql.h"

namespace qedrin::store {

Result<std::vector<SerialHit>> calls_by_serial(Store& store, std::string_view serial,
                                               std::optional<std::int64_t> exclude_id) {
  const std::string_view s = trim(serial);
  // Counted after trimming, so " AB1 " has 3 characters and gives an empty list without a query.
  if (char_count(s) < 4) return std::vector<SerialHit>{};
  // DISTINCT gives a call that lists the serial twice one hit, so repeats don't use up the limit.
  const std::string sql =
      // call_serials holds lower(value) of every serial of every call's valid
      // facts; the calls of the serial are looked up by id, never walked.
      "SELECT c.id, c.called_at, c.phone, c.contact_name, c.summary_line FROM (SELECT DISTINCT call_id FROM "
      "call_serials WHERE serial = lower(?1)) s CROSS JOIN calls c ON c.id = s.call_id "
      "WHERE c.facts IS NOT NULL AND c.facts <> '' AND c.id <> COALESCE(?2, -1) "
      "ORDER BY c.called_at DESC, c.id DESC LIMIT 50";
  return store.read([&](Database& db) -> Result<std::vector<SerialHit>> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, s));
    if (exclude_id) {
      QEDRIN_TRY_STATUS(stmt->bind(2, *exclude_id));
    } else {
      // COALESCE turns this NULL into -1; comparing c.id with a bare NULL would drop every row.
      QEDRIN_TRY_STATUS(stmt->bind(2, std::nullopt));
    }
    return collect_rows<SerialHit>(*stmt, [](const Statement& st) -> Result<SerialHit> {
      auto b = read_call_brief(st);
      if (!b.ok()) return err(b.error());
      return SerialHit{std::move(b).value()};
    });
  });
}

}  // namespace qedrin::store
