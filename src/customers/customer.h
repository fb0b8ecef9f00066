#pragma once
// The customer master: the Customer record, its JSON forms and the five
// operations of the customers screen and the call view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

using OptText = std::optional<std::string>;

struct Customer {
  std::optional<std::int64_t> id;
  OptText customer_no;
  std::string name;
  OptText phone;
  OptText mobile;
  OptText email;
  OptText birth_date;
  OptText gender;
  std::string type;
  OptText business_no;
  OptText postal_code;
  OptText address1;
  OptText address2;
  bool marketing_consent = false;
  bool sms_consent = false;
  bool email_consent = false;
  OptText vip_level;
  OptText notes;
  OptText extra_phones;
  bool operator==(const Customer&) const = default;
};

// The 19 keys in field order, every key present, absent values null.
Json customer_to_json(const Customer& c);
void to_json(Json& out, const Customer& c);

// Reads the page's record: an object keyed by field name (unknown keys
// ignored) or an array of exactly 19 values in field order. The error text
// is the decoder's reason ("missing field `type`", "invalid type: …").
Result<Customer> customer_from_json(const Json& value);

// Registers (no id) or overwrites (with id) a customer; answers its id.
// An id that no row has any more is refused, so the edit is not lost silently.
Result<std::int64_t> save_customer(store::Store& db, const Customer& c);
// Customers by name, at most 500; a blank query lists everyone, otherwise the
// query is a literal substring of name, phone, mobile or customer number.
Result<std::vector<Customer>> list_customers(store::Store& db, std::string_view query);
// The first customer (by id) one of whose numbers has exactly the digits of
// `phone`; nothing when `phone` has no digit or nobody matches.
Result<std::optional<Customer>> get_customer_by_phone(store::Store& db, std::string_view phone);
// The stored notes, "" when NULL, when no row has the id or on any failure.
std::string customer_notes(store::Store& db, std::int64_t id);
Status delete_customer(store::Store& db, std::int64_t id);

// A customer found by one of a number's spellings.
struct CustomerMatch {
  std::int64_t id = 0;
  std::string name;
  std::string grade;  // vip_level, "" when NULL
  std::string notes;  // "" when NULL
  bool operator==(const CustomerMatch&) const = default;
};

// The values of a lookup by phone OR mobile: every form, then every form again.
std::vector<std::string> phone_lookup_params(const std::vector<std::string>& forms);

// The customer with the lowest id whose phone or mobile is one of `variants`
// (non-empty), on a connection whose lock the caller holds. nullopt when none
// matches; a database failure is an error, so a caller can tell it apart.
Result<std::optional<CustomerMatch>> find_customer_by_phones(store::Database& conn,
                                                             const std::vector<std::string>& variants);

// The customer's notes replaced, its change time now.
Status set_customer_notes(store::Database& conn, std::int64_t id, std::string_view notes);
// A customer the phone's memo files: named by its number, source 'tovan'.
Status add_phone_customer(store::Database& conn, std::string_view phone, std::string_view notes);

inline constexpr std::string_view kNoSuchCustomer = "그런 손님이 없습니다";

}  // namespace qedrin::customers
