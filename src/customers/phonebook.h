#pragma once
// The phonebook table: known (name, number) pairs from vCard files and the
// paired phone's contacts, used to give name-only calls their number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

// true when a row was added, false when the (name, phone) pair was there.
Result<bool> insert_phonebook_entry(store::Store& db, std::string_view name, std::string_view phone,
                                    std::string_view source);
Result<bool> insert_phonebook_entry(store::Database& conn, std::string_view name, std::string_view phone,
                                    std::string_view source);

// The distinct numbers stored for exactly this name, `limit` at most;
// unreadable rows are skipped.
Result<std::vector<std::string>> phonebook_numbers(store::Database& conn, std::string_view name, std::int64_t limit);

// The name stored for one of the number's spellings (`phone_variants`); nothing
// when none, when blank, or on any database error.
std::optional<std::string> phonebook_name_of(store::Database& conn, const std::vector<std::string>& variants);

// The name of the first entry whose number matches `phone` with dashes and
// blanks left out on both sides; nothing when none.
Result<std::optional<std::string>> phonebook_name_of_number(store::Database& conn, std::string_view phone);

// The one number stored for exactly this name; nothing when none, two or more
// distinct numbers, or on any database error.
std::optional<std::string> phonebook_phones_for_name(store::Store& db, std::string_view name);

struct BackfillResult {
  std::uint64_t updated = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t no_match = 0;
  bool operator==(const BackfillResult&) const = default;
};
void to_json(nlohmann::ordered_json& out, const BackfillResult& r);

// Fills the number of calls known only by a name the phonebook knows exactly
// one number for. The lock is taken per statement.
Result<BackfillResult> backfill_phonebook(store::Store& db);

struct PhonebookStats {
  std::int64_t names = 0;    // distinct names
  std::int64_t numbers = 0;  // entries
  bool operator==(const PhonebookStats&) const = default;
};
void to_json(nlohmann::ordered_json& out, const PhonebookStats& s);

// Both counts under one hold of the lock.
Result<PhonebookStats> phonebook_stats(store::Store& db);

}  // namespace qedrin::customers
