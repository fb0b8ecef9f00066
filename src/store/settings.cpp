/*
 * Reads and upserts single app_settings rows, with the vault between caller and table for
 * credential keys: set_setting seals before the write and get_setting opens after the read. Both
 * go through store.with, and the vault calls stay outside its callback.
 */
#include "store/settings.h"

#include "platform/vault.h"

namespace qedrin::store {

bool is_credential_key(std::string_view key) {
  return key == "hf_token" || key == "remote_gpu_key" || key == "missed_token" || key == "remote_agent_key";
}

std::optional<std::string> setting_or_none(Store& store, std::string_view key) {
  return get_setting(store, key).value_or(std::nullopt);
}

Result<std::optional<std::string>> get_setting(Store& store, std::string_view key) {
  using Value = std::optional<std::string>;
  auto stored = store.with([&](Database& db) -> Result<Value> {
    auto stmt = db.prepare("SELECT value FROM app_settings WHERE key=?1");
    if (!stmt.ok() || !stmt->bind_all(key).ok()) return Value{};
    auto row = stmt->step();
    if (!row.ok() || !*row || stmt->is_null(0)) return Value{};
    auto text = stmt->column_text(0);
    if (!text.ok()) return Value{};
    return Value{std::move(text).value()};
  });
  // Passes on both an error and a missing value, so the double dereference below has a text to
  // read.
  if (!stored.ok() || !*stored) return stored;
  // A credential value that is not sealed falls through and is returned as stored; other keys skip
  // the vault whatever their text looks like.
  if (is_credential_key(key) && platform::vault_is_sealed(**stored)) {
    return Value{platform::vault_open(**stored)};
  }
  return stored;
}

Status set_setting(Store& store, std::string_view key, std::string_view value) {
  std::string stored(value);
  if (is_credential_key(key) && !value.empty()) {
    auto sealed = platform::vault_seal(value);
    // A failed seal returns before the write, so the previous row stays.
    if (!sealed.ok()) return err(sealed.error());
    stored = std::move(sealed).value();
  }
  return store.with([&](Database& db) -> Status {
    auto stmt = db.prepare("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind_all(key, stored));
    return stmt->run();
  });
}

}  // namespace qedrin::store
