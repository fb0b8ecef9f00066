/*
 * Rethrows a captured exception to read its message, with a fixed text for other types.
 */
#include "app/guarded.h"

namespace qedrin::app {

std::string internal_error_text(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return std::string("내부 오류: ") + e.what();
  } catch (...) {
  }
  return "내부 오류";
}

}  // namespace qedrin::app
