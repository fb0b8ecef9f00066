/*
 * Files a phone memo in the first place that fits: a recent call, a known customer, or a new
 * customer. The text and number are checked first; one with_durably block then looks up and writes
 * on the same connection and returns the name of the place used.
 */
#include "phonelink/memos.h"

#include <optional>
#include <vector>

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"
#include "customers/customer.h"
#include "phonelink/caller_summary.h"
#include "phonelink/queries.h"
#include "store/call_features.h"
#include "store/caller_history.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::phonelink {
namespace {

// A stored text of nothing but blanks counts as empty and is replaced, so the memo does not begin
// with an empty line.
std::string appended(const std::string& stored, const std::string& line) {
  if (trim(stored).empty()) return line;
  return stored + "\n" + line;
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
    // The finished line reads "[폰 time · device] memo"; a blank device leaves out the dot and the
    // name.
    std::string line = "[폰 " + sqlite_now_local();
    if (!device.empty()) line += " · " + device;
    line += "] " + text;

    if (auto call = store::latest_week_call_of(conn, variants)) {
      QEDRIN_TRY_STATUS(store::set_call_memo(conn, call->id, appended(call->memo, line)));
      return std::string("call");
    }
    // A lookup that failed is not "nobody": filing as new would duplicate the customer.
    auto customer = customers::find_customer_by_phones(conn, variants);
    if (!customer.ok()) return err(customer.error());
    if (*customer) {
      QEDRIN_TRY_STATUS(customers::set_customer_notes(conn, (*customer)->id, appended((*customer)->notes, line)));
      return std::string("customer");
    }
    // Reached only after both lookups found nothing. The customer gets the canonical number, not
    // the spelling the phone sent.
    QEDRIN_TRY_STATUS(customers::add_phone_customer(conn, canonical, line));
    return std::string("new");
  });
}

}  // namespace qedrin::phonelink
