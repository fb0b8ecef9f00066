/*
 * Builds the list of installable items as JSON: the built-in list, changed by an optional
 * catalogue.json in the runtime folder, with a found flag set on each item. A broken override does
 * not stop this; the built-in list is used and the error text is passed along in the result. The
 * files are looked up anew on each call.
 */
#include "runtime/catalogue.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engines/engine_files.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"

namespace qedrin::runtime {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

bool is_item_list(const OJson& doc) {
  if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) return false;
  for (const auto& it : doc["items"]) {
    if (!it.is_object() || !it.contains("key") || !it["key"].is_string()) return false;
  }
  return true;
}

// Fills `doc` from the override file; an error text when it is unreadable,
// empty when it is fine or absent (then `doc` stays null).
std::string read_override(const fs::path& path, OJson& doc) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // Parsing without exceptions yields a discarded value on bad syntax, which an empty file also
  // gives. It is reset to null because the caller takes null as no override.
  doc = OJson::parse(s.str(), nullptr, false);
  if (doc.is_discarded() || !is_item_list(doc)) {
    doc = nullptr;
    return "catalogue.json 을 읽을 수 없습니다(형식 오류) — 기본 목록을 씁니다";
  }
  return {};
}

}  // namespace

OJson runtime_catalogue(std::string_view built_in, const fs::path& runtime_dir, ProgramFinder finder) {
  OJson base = OJson::parse(built_in);
  OJson over;
  const std::string error = read_override(runtime_dir / "catalogue.json", over);
  OJson items = base["items"];
  if (!over.is_null()) {
    for (const auto& o : over["items"]) {
      bool merged = false;
      for (auto& it : items) {
        if (it["key"] != o["key"]) continue;
        // Fields are replaced whole, not merged deeper: an override with just a key and "folder"
        // keeps the item's other fields, but a new "programs" list displaces the old one.
        for (const auto& [k, v] : o.items()) it[k] = v;
        merged = true;
      }
      if (!merged) items.push_back(o);
    }
  }
  for (auto& it : items) {
    const auto programs = it.value("programs", OJson::array());
    // An item is found when every listed program exists under at least one of its names. A
    // missing, empty or non-array list counts as not found.
    bool found = programs.is_array() && !programs.empty();
    const std::string folder = it.contains("folder") && it["folder"].is_string() ? it["folder"].get<std::string>() : "";
    for (const auto& p : programs) {
      if (!found) break;
      found = p.is_string() && std::ranges::any_of(engines::program_names(p.get<std::string>()), [&](auto name) {
                return finder(runtime_dir, folder, name).has_value();
              });
    }
    it["found"] = found;
  }
  OJson out;
  out["items"] = std::move(items);
  out["override_error"] = error.empty() ? OJson(nullptr) : OJson(error);
  return out;
}

nlohmann::ordered_json runtime_catalogue() {
  return runtime_catalogue(built_in_catalogue_text(), platform::resolve_runtime_dir());
}

}  // namespace qedrin::runtime
