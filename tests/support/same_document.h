#pragma once
// Whether two documents are the same in every detail a reader decides: the
// types (unsigned, signed, double), the texts, the values and the member order.
// The library's own == ignores member order and mixes the number types.
#include "core/json.h"

namespace qedrin::testing {

inline bool same_document(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same_document(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!same_document(a[k], b[k])) return false;
    return true;
  }
  return a == b;
}

}  // namespace qedrin::testing
