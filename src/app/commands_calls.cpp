// Rows of the commands on calls and settings: decode, call one store
// operation, answer its value or its error text.
#include "app/command_groups.h"
#include "store/calls.h"
#include "store/cleanup.h"
#include "store/settings.h"

namespace qedrin::app {

void register_calls_commands(CommandTable& t) {
  using store::db_conn;
  // These two answer null for every failure of the store, an unusable database included.
  t.sync("get_setting", args(arg_text("key")), [](std::string key) { return store::setting_or_none(db_conn(), key); });
  t.sync("set_setting", args(arg_text("key"), arg_text("value")),
         [](std::string key, std::string value) { return store::set_setting(db_conn(), key, value); });
  t.sync("get_call", args(arg_i64("id")), [](std::int64_t id) { return store::call_or_none(db_conn(), id); });
  t.sync("delete_call", args(arg_i64("id")), [](std::int64_t id) { return store::delete_call(db_conn(), id); });
  t.sync("save_transcript", args(arg_i64("id"), arg_text("transcript")),
         [](std::int64_t id, std::string text) { return store::save_transcript(db_conn(), id, text); });
  t.sync("transcript_edited_at", args(arg_i64("id")),
         [](std::int64_t id) { return store::transcript_edited_at(db_conn(), id); });
  t.sync("set_call_category", args(arg_i64("callId"), arg_opt_text("category")),
         [](std::int64_t id, std::optional<std::string> category) {
           return store::set_call_category(db_conn(), id, category);
         });
  t.sync("delete_all_calls", [] { return store::delete_all_calls(db_conn()); });
  t.sync("delete_empty_calls", [] { return store::delete_empty_calls(db_conn()); });
  t.sync("delete_error_calls", [] { return store::delete_error_calls(db_conn()); });
  t.sync("count_empty_calls", [] { return store::count_empty_calls(db_conn()); });
  t.sync("count_calls_by_path_pattern", args(arg_text("pattern")),
         [](std::string pattern) { return store::count_calls_by_path_pattern(db_conn(), pattern); });
  // `expected`: the count the user confirmed; a different count deletes nothing.
  t.sync("delete_calls_by_path_pattern", args(arg_text("pattern"), arg_opt_i64("expected")),
         [](std::string pattern, std::optional<std::int64_t> expected) {
           return store::delete_calls_by_path_pattern(db_conn(), pattern, expected);
         });
  t.sync("count_missing_file_calls", [] { return store::count_missing_file_calls(db_conn()); });
  t.sync("delete_missing_file_calls", [] { return store::delete_missing_file_calls(db_conn()); });
  t.sync("optimize_index", [] { return store::optimize_index(db_conn()); });
}

}  // namespace qedrin::app
