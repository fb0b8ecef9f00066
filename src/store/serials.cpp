#include "store/serials.h"

#include "core/utf8.h"
#include "store/row.h"
#include "store/search.h"

namespace qedrin::store {

Result<std::vector<SerialHit>> calls_by_serial(Store& store, std::string_view serial,
                                               std::optional<std::int64_t> exclude_id) {
  const std::string_view s = trim(serial);
  if (char_count(s) < 4) return std::vector<SerialHit>{};
  const std::string sql =
      "SELECT c.id, c.called_at, c.phone, c.contact_name, c.summary_line FROM calls c "
      "WHERE c.facts IS NOT NULL AND c.facts <> '' AND c.id <> COALESCE(?2, -1) "
      "AND EXISTS (SELECT 1 FROM json_each(" + std::string(kValidFactsSql) +
      ",'$.serials') WHERE lower(value) = lower(?1)) "
      "ORDER BY c.called_at DESC, c.id DESC LIMIT 50";
  return store.with([&](Database& db) -> Result<std::vector<SerialHit>> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, s));
    if (exclude_id) {
      QEDRIN_TRY_STATUS(stmt->bind(2, *exclude_id));
    } else {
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
