#include "phonelink/text.h"

#include "core/utf8.h"
#include "store/row.h"

namespace qedrin::phonelink {

std::string trim_cut(std::string_view text, std::size_t limit) { return std::string(cut_chars(trim(text), limit)); }

Result<std::string> local_now_text(store::Database& conn) {
  auto stmt = conn.prepare("SELECT datetime('now','localtime')");
  if (!stmt.ok()) return err(stmt.error());
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return err("no row");
  return store::text_at(*stmt, 0);
}

}  // namespace qedrin::phonelink
