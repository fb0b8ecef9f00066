/*
 * Trims text before cutting it, so outer blanks don't use up the limit.
 */
#include "phonelink/text.h"

#include "core/utf8.h"

namespace qedrin::phonelink {

std::string trim_cut(std::string_view text, std::size_t limit) { return std::string(cut_chars(trim(text), limit)); }

}  // namespace qedrin::phonelink
