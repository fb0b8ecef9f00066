/*
 * Supplies the SQL that creates the phone link's three tables and their indexes, handed over as
 * one schema part.
 */
#include "phonelink/schema.h"

#include <string_view>

namespace qedrin::phonelink {
namespace {

// Every statement has IF NOT EXISTS, so the text can run again on an existing database. For the
// same reason, editing a column here does not alter a table that already exists. UNIQUE on
// event_id keeps an event sent twice from becoming two rows, and the indexes on at serve reads
// limited to a period.
constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS missed_calls (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  phone TEXT NOT NULL,\n"
    "  at TEXT NOT NULL,\n"
    "  note TEXT,\n"
    "  handled_at TEXT,\n"
    "  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_missed_at ON missed_calls(at);\n"
    "CREATE TABLE IF NOT EXISTS phone_events (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  event_id TEXT NOT NULL UNIQUE,\n"
    "  device_id TEXT NOT NULL,\n"
    "  phone TEXT NOT NULL,\n"
    "  at TEXT NOT NULL,\n"
    "  dir TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  dur_sec INTEGER NOT NULL DEFAULT 0,\n"
    "  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_phone_events_at ON phone_events(at);\n"
    "CREATE INDEX IF NOT EXISTS idx_phone_events_phone ON phone_events(phone);\n"
    "CREATE TABLE IF NOT EXISTS phone_devices (\n"
    "  device_id TEXT PRIMARY KEY,\n"
    "  label TEXT NOT NULL DEFAULT '',\n"
    "  app_ver TEXT NOT NULL DEFAULT '',\n"
    "  paired_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),\n"
    "  last_seen TEXT NOT NULL DEFAULT (datetime('now','localtime')),\n"
    "  events_total INTEGER NOT NULL DEFAULT 0\n"
    ");\n";

}  // namespace

// kTables views a string literal, which lives as long as the program.
store::SchemaPart schema_part() { return {kTables}; }

}  // namespace qedrin::phonelink
