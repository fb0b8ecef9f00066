#pragma once
// A memo typed on the paired phone (POST /memo), filed as a new line of the
// number's latest call memo of the last seven days, else of its customer's
// notes, else of a new customer made for the number.
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::phonelink {

inline constexpr std::string_view kEmptyMemo = "메모가 비었습니다";
inline constexpr std::string_view kOddNumber = "전화번호가 이상합니다";

// "call", "customer" or "new". A database failure while looking for the
// customer is answered as an error, never with a second customer record.
Result<std::string> append_phone_memo(store::Store& db, std::string_view phone, std::string_view text,
                                      std::string_view dev);

}  // namespace qedrin::phonelink
