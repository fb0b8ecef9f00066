#pragma once
// The phonebook table: known (name, number) pairs from vCard files and the
// paired phone's contacts, used to give name-only calls their number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

// true when a row was added, false when the (name, phone) pair was there.
Result<bool> insert_phonebook_entry(store::Store& db, std::string_view name, std::string_view phone,
                                    std::string_view source);
Result<bool> insert_phonebook_entry(store::Database& conn, std::string_view name, std::string_view phone,
                                    std::string_view source);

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
