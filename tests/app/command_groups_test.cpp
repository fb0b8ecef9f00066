/*
 * Compares the command table that register_all_commands builds with a hand-written contract of
 * what the page calls. Each registered row is rendered in the contract's own notation and checked
 * for mode and arguments; the contract is then walked the other way to find commands that have no
 * row. Both tests get their table from one helper, which sets or clears QEDRIN_TEST_COMMANDS
 * around registration, because that variable decides whether the test commands are in the table.
 */
#include "app/command_groups.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qedrin::app {
namespace {

// The page's whole command surface, one line a command: its mode and its
// arguments in decoding order as key:type ("@" for the requesting window).
// Rows of other names are typos; a name without a row is a command the page
// calls in vain.
struct Contract {
  // Serves as the key when the contract is turned into a map, so a name may appear just once.
  const char* name;
  CommandMode mode;
  // Compared as one string with what signature() makes, so the order, the type names and the ", "
  // between arguments all count. Empty for a command without arguments.
  const char* arguments;
};
// Short names keep a contract row on one line. mode_letter prints the same letters, so the line in
// a failure message has the form of a row here.
constexpr CommandMode S = CommandMode::sync, A = CommandMode::async, B = CommandMode::async_blocking;
const Contract kContract[] = {
    {"add_agent", S, "name:text"},
    {"add_keyword", S, "word:text"},
    {"agent_stats", S, "agentId:integer"},
    {"archive_base_dir", S, ""},
    {"ask_calls", B, "@, question:text, gemmaModel:text, limit:optional integer"},
    {"backfill_phonebook", S, ""},
    {"call_audio_mime", S, "callId:integer"},
    {"call_facts", S, "id:integer"},
    {"call_human_score", S, "id:integer"},
    {"call_metrics", S, "id:integer"},
    {"call_score", S, "id:integer"},
    {"call_todos_done", S, "callId:integer"},
    {"call_tone", S, "id:integer"},
    {"calls_by_serial", S, "serial:text, excludeId:optional integer"},
    {"calls_for_scoring", S, "limit:integer, includeDone:boolean"},
    {"cancel_batch", S, ""},
    {"cancel_call", S, ""},
    {"cancel_download", S, ""},
    {"cancel_opus_convert", S, ""},
    {"clear_pair_code", S, ""},
    {"complete_callback", S, "id:integer"},
    {"convert_existing_opus", B, ""},
    {"count_calls_by_path_pattern", S, "pattern:text"},
    {"count_consultation_windows", S, "@"},
    {"count_empty_calls", S, ""},
    {"count_missing_file_calls", S, ""},
    {"count_opus_candidates", S, ""},
    {"create_callback", S,
     "phone:optional text, contactName:optional text, callId:optional integer, remindAt:text, note:optional text, "
     "createdByAgentId:optional integer"},
    {"customer_notes", S, "id:integer"},
    {"data_stats", S, ""},
    {"delete_all_calls", S, ""},
    {"delete_call", S, "id:integer"},
    {"delete_callback", S, "id:integer"},
    {"delete_calls_by_path_pattern", S, "pattern:text, expected:optional integer"},
    {"delete_customer", S, "id:integer"},
    {"delete_downloaded_file", B, "pathRel:text"},
    {"delete_empty_calls", S, ""},
    {"delete_error_calls", S, ""},
    {"delete_missed", S, "id:integer"},
    {"delete_missing_file_calls", S, ""},
    {"detect_system", S, ""},
    {"diarize_env_installed", S, ""},
    {"diarize_gpu_status", B, "force:optional boolean"},
    {"download_runtime", B, "@, items:download items"},
    {"extract_facts_backlog", B, "@, gemmaModel:text, limit:integer"},
    {"get_call", S, "id:integer"},
    {"get_customer_by_phone", S, "phone:text"},
    {"get_setting", S, "key:text"},
    {"import_vcf", S, "path:text"},
    {"ingest_state", S, ""},
    {"install_diarize_env", B, "@"},
    {"installed_state", S, "items:list of text pairs"},
    {"is_batch_running", S, ""},
    {"is_opus_running", S, ""},
    {"issue_pair_code", S, ""},
    {"keyword_alerts", S, "days:integer, limit:integer"},
    {"lan_ip", S, ""},
    {"list_agents", S, ""},
    {"list_by_phone", S, "phone:text"},
    {"list_callbacks", S, "upcomingOnly:boolean"},
    {"list_customers", S, "query:text"},
    {"list_downloaded_files", B, "force:optional boolean"},
    {"list_keywords", S, ""},
    {"metrics_overview", S, "days:integer"},
    {"missed_calls", S, "onlyOpen:boolean, limit:integer"},
    {"missed_server_port", S, ""},
    {"open_consultation_window", A, "@, phone:optional text, contactName:optional text"},
    {"optimize_index", S, ""},
    {"pending_followups", S, "limit:integer"},
    {"pending_pair_code", S, ""},
    {"phone_devices", S, ""},
    {"phone_events_for", S, "phone:text, limit:integer"},
    {"phone_events_recent", S, "limit:integer"},
    {"phone_recovery_stats", S, "days:integer"},
    {"phonebook_stats", S, ""},
    {"process_all", B, "@, asrEngine:text, asrModel:text, asrMmproj:text, gemmaModel:text"},
    {"process_batch", B, "@, ids:list of integers, asrEngine:text, asrModel:text, asrMmproj:text, gemmaModel:text"},
    {"process_call", B, "@, audioPath:text, asrEngine:text, asrModel:text, asrMmproj:text, gemmaModel:text"},
    {"read_call_audio", S, "callId:integer"},
    {"recommend_profile", S, "vramMb:unsigned integer"},
    {"relabel_speakers", S, ""},
    {"remove_keyword", S, "word:text"},
    {"reparse_all", S, ""},
    {"runtime_catalogue", S, ""},
    {"runtime_dir", S, ""},
    {"save_customer", S, "data:customer record"},
    {"save_customer_notes_merged", S, "id:integer, notes:text, base:optional text"},
    {"save_tone", S, "id:integer, toneJson:text"},
    {"save_transcript", S, "id:integer, transcript:text"},
    {"scan_recordings", S, "folder:text, recursive:boolean"},
    {"score_agreement", S, ""},
    {"scoring_progress", S, ""},
    {"search_calls", S, "query:text, @"},
    {"search_calls_advanced", S,
     "phone:optional text, name:optional text, content:optional text, dateFrom:optional text, dateTo:optional text, "
     "category:optional text"},
    {"set_agent_active", S, "id:integer, active:boolean"},
    {"set_call_agent", S, "callId:integer, agentId:optional integer"},
    {"set_call_category", S, "callId:integer, category:optional text"},
    {"set_followed_up", S, "id:integer, done:boolean"},
    {"set_human_verdict", S, "callId:integer, code:text, verdict:text"},
    {"set_missed_handled", S, "id:integer, done:boolean"},
    {"set_setting", S, "key:text, value:text"},
    {"set_todo_done", S, "callId:integer, todo:text, done:boolean"},
    {"start_missed_server", S, "port:port, token:text"},
    {"stop_missed_server", S, ""},
    {"stop_resident_servers", S, ""},
    {"transcript_edited_at", S, "id:integer"},
    {"update_memo", S, "id:integer, memo:text"},
    {"update_memo_merged", S, "id:integer, memo:text, base:optional text"},
};

// Builds a full table with the variable set to env, or unset when env is null. The null case
// clears it explicitly, so a value inherited from the shell that runs the tests has no effect.
CommandTable table_with_test_commands(const char* env) {
  if (env)
    setenv("QEDRIN_TEST_COMMANDS", env, 1);
  else
    unsetenv("QEDRIN_TEST_COMMANDS");
  // The variable has to be in place before this registration, since the choice of rows is made
  // while the table is filled.
  CommandTable t;
  register_all_commands(t);
  // Cleared again so that the value does not reach a later test in the same process. The table
  // returned below already has its rows and does not depend on it.
  unsetenv("QEDRIN_TEST_COMMANDS");
  return t;
}

// Renders a row's arguments the way the contract writes them. An argument with key id and type
// integer, then one with key done and type boolean, give "id:integer, done:boolean"; an empty key
// stands for the requesting window and gives "@" without a type.
std::string signature(const CommandRow& row) {
  std::string out;
  for (const auto& arg : row.arguments) {
    // The separator goes in front of each argument but the first. Testing out is enough, because
    // an argument adds at least one character.
    if (!out.empty()) out += ", ";
    out += arg.key.empty() ? std::string("@") : arg.key + ":" + arg.type_name;
  }
  return out;
}

// The inverse of the S, A and B constants above. Whatever is neither S nor A prints as B, so
// another mode would need a case here.
const char* mode_letter(CommandMode m) { return m == S ? "S" : m == A ? "A" : "B"; }

TEST(CommandGroups, RowsAndThePagesCommandsAgreeBothWays) {
  auto t = table_with_test_commands(nullptr);
  // Holds pointers into kContract, which lives as long as the program, so they stay valid
  // throughout the test.
  std::map<std::string, const Contract*> contract;
  // emplace returns false in second when the name is already there and keeps the earlier row.
  // Without this check a repeated name would go unnoticed and its second row would not be
  // compared.
  for (const auto& c : kContract) EXPECT_TRUE(contract.emplace(c.name, &c).second) << "twice: " << c.name;
  for (const auto& row : t.rows()) {
    // The line this row would need, so a failure shows what to compare.
    const std::string line = fmt::format("{{\"{}\", {}, \"{}\"}}", row->name, mode_letter(row->mode), signature(*row));
    auto it = contract.find(row->name);
    // ADD_FAILURE does not end the test, so one run lists all the differences. The continue is
    // needed because it is the end iterator here and the checks below read through it.
    if (it == contract.end()) {
      ADD_FAILURE() << "a row the page does not call: " << line;
      continue;
    }
    EXPECT_EQ(row->mode, it->second->mode) << line;
    EXPECT_EQ(signature(*row), it->second->arguments) << line;
    for (const auto& arg : row->arguments) {
      // The page sends its keys in camelCase. callId passes, call_id and call-id fail, and the
      // empty key of the requesting window passes because it has no characters to object to.
      const bool camel = std::none_of(arg.key.begin(), arg.key.end(), [](char c) { return c == '_' || c == '-'; });
      EXPECT_TRUE(camel) << row->name << " " << arg.key;
    }
  }
  // The other direction: the loop above visits registered rows alone, so a contract entry without
  // a row would not show up there.
  for (const auto& c : kContract) EXPECT_NE(t.find(c.name), nullptr) << "no row for the page's command " << c.name;
}

TEST(CommandGroups, TestCommandsOnlyWhenAskedFor) {
  // Exactly "1" turns the test commands on; "0", "true" and an unset variable leave them out. The
  // cast gives the null a pointer type, so that the list is deduced as one of const char*.
  for (const char* env : {static_cast<const char*>(nullptr), "0", "true", "1"}) {
    auto t = table_with_test_commands(env);
    // env is tested first because building a std::string from a null pointer is undefined. The
    // message below guards its output for the same reason.
    const bool wanted = env && std::string(env) == "1";
    EXPECT_EQ(t.find("test_sleep") != nullptr, wanted) << (env ? env : "unset");
    EXPECT_EQ(t.find("test_echo") != nullptr, wanted);
  }
}

}  // namespace
}  // namespace qedrin::app
