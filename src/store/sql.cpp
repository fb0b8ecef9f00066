#include "store/sql.h"

namespace qedrin::store {

std::string numbered_placeholders(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += '?';
    out += std::to_string(first + i);
  }
  return out;
}

Status bind_texts(Statement& stmt, const std::vector<std::string>& values, int first) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    QEDRIN_TRY_STATUS(stmt.bind(first + static_cast<int>(i), values[i]));
  }
  return ok_status();
}

}  // namespace qedrin::store
