#include "intake/vcf_import.h"

#include <filesystem>

#include "customers/phonebook.h"
#include "intake/vcard.h"
#include "platform/fs.h"

namespace qedrin::intake {

void to_json(nlohmann::ordered_json& out, const VcfImportResult& r) {
  out = {{"cards", r.cards},
         {"numbers", r.numbers},
         {"added", r.added},
         {"backfilled", r.backfilled},
         {"ambiguous", r.ambiguous}};
}

Result<VcfImportResult> import_vcf(store::Store& db, std::string_view path) {
  auto named = platform::path_from_text(path);
  if (!named.ok()) return err(named.error());
  const std::filesystem::path file = std::move(*named);
  auto bytes = platform::read_file(file);
  if (!bytes.ok()) return err("파일을 읽을 수 없습니다: " + bytes.error());
  auto cards = read_vcards(*bytes);
  if (!cards.ok()) return err(cards.error());

  std::string source = file.filename().string();
  if (source.empty()) source = "vcf";

  VcfImportResult result;
  for (const VcardCard& card : *cards) {
    ++result.cards;
    if (card.name.empty()) continue;
    for (const std::string& number : card.numbers) {
      auto added = customers::insert_phonebook_entry(db, card.name, number, source);
      // A store that refuses the numbers is no import: the scan would file the
      // card away with its contacts never stored. What went in stays; a second
      // import adds the rest.
      if (!added.ok()) return err("전화번호부에 저장하지 못했습니다: " + added.error());
      if (*added) ++result.added;
      ++result.numbers;
    }
  }
  if (auto filled = customers::backfill_phonebook(db); filled.ok()) {
    result.backfilled = filled->updated;
    result.ambiguous = filled->ambiguous;
  }
  return result;
}

}  // namespace qedrin::intake
