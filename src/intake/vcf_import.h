#pragma once
// Phonebook import from a vCard file.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::intake {

struct VcfImportResult {
  std::uint64_t cards = 0;
  std::uint64_t numbers = 0;
  std::uint64_t added = 0;
  std::uint64_t backfilled = 0;
  std::uint64_t ambiguous = 0;
  bool operator==(const VcfImportResult&) const = default;
};
void to_json(nlohmann::ordered_json& out, const VcfImportResult& r);

// Reads every card of the file, stores its (name, number) pairs and then
// fills in the numbers of name-only calls.
Result<VcfImportResult> import_vcf(store::Store& db, std::string_view path);

}  // namespace qedrin::intake
