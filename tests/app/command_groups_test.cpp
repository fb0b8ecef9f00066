#include "app/command_groups.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qedrin::app {
namespace {

// The page's whole command surface; rows of other names are typos.
const std::set<std::string> kCommandNames = {
    "add_agent", "add_keyword", "agent_stats", "archive_base_dir", "ask_calls", "backfill_phonebook",
    "call_audio_mime", "call_facts", "call_human_score", "call_metrics", "call_score", "call_todos_done",
    "call_tone", "calls_by_serial", "calls_for_scoring", "cancel_batch", "cancel_call", "cancel_download",
    "cancel_opus_convert", "clear_pair_code", "complete_callback", "convert_existing_opus",
    "count_calls_by_path_pattern", "count_consultation_windows", "count_empty_calls",
    "count_missing_file_calls", "count_opus_candidates", "create_callback", "customer_notes", "data_stats",
    "delete_all_calls", "delete_call", "delete_callback", "delete_calls_by_path_pattern", "delete_customer",
    "delete_downloaded_file", "delete_empty_calls", "delete_error_calls", "delete_missed",
    "delete_missing_file_calls", "detect_system", "diarize_env_installed", "diarize_gpu_status",
    "download_runtime", "extract_facts_backlog", "get_call", "get_customer_by_phone", "get_setting",
    "import_vcf", "ingest_state", "install_diarize_env", "installed_state", "is_batch_running",
    "is_opus_running", "issue_pair_code", "keyword_alerts", "lan_ip", "list_agents", "list_by_phone",
    "list_callbacks", "list_customers", "list_downloaded_files", "list_keywords", "metrics_overview",
    "missed_calls", "missed_server_port", "open_consultation_window", "optimize_index", "pending_followups",
    "pending_pair_code", "phone_devices", "phone_events_for", "phone_events_recent", "phone_recovery_stats",
    "phonebook_stats", "process_all", "process_batch", "process_call", "read_call_audio", "recommend_profile",
    "relabel_speakers", "remove_keyword", "reparse_all", "runtime_catalogue", "runtime_dir", "save_customer",
    "save_customer_notes_merged", "save_tone", "save_transcript", "scan_recordings", "score_agreement",
    "scoring_progress", "search_calls", "search_calls_advanced", "set_agent_active", "set_call_agent",
    "set_call_category", "set_followed_up", "set_human_verdict", "set_missed_handled", "set_setting",
    "set_todo_done", "start_missed_server", "stop_missed_server", "stop_resident_servers",
    "transcript_edited_at", "update_memo", "update_memo_merged"};
const std::set<std::string> kAsyncCommands = {
    "ask_calls", "convert_existing_opus", "delete_downloaded_file", "diarize_gpu_status", "download_runtime",
    "extract_facts_backlog", "install_diarize_env", "list_downloaded_files", "open_consultation_window",
    "process_all", "process_batch", "process_call"};

CommandTable table_with_test_commands(const char* env) {
  if (env)
    setenv("QEDRIN_TEST_COMMANDS", env, 1);
  else
    unsetenv("QEDRIN_TEST_COMMANDS");
  CommandTable t;
  register_all_commands(t);
  unsetenv("QEDRIN_TEST_COMMANDS");
  return t;
}

TEST(CommandGroups, RowsUseKnownNamesTheirModeAndCamelCaseKeys) {
  auto t = table_with_test_commands(nullptr);
  EXPECT_GE(t.rows().size(), 7u);
  for (const auto& row : t.rows()) {
    EXPECT_TRUE(kCommandNames.count(row->name)) << row->name;
    EXPECT_EQ(row->mode != CommandMode::sync, kAsyncCommands.count(row->name) == 1) << row->name;
    for (const auto& arg : row->arguments) {
      const bool camel = std::none_of(arg.key.begin(), arg.key.end(), [](char c) { return c == '_' || c == '-'; });
      EXPECT_TRUE(camel) << row->name << " " << arg.key;
    }
  }
}

TEST(CommandGroups, TestCommandsOnlyWhenAskedFor) {
  for (const char* env : {static_cast<const char*>(nullptr), "0", "true", "1"}) {
    auto t = table_with_test_commands(env);
    const bool wanted = env && std::string(env) == "1";
    EXPECT_EQ(t.find("test_sleep") != nullptr, wanted) << (env ? env : "unset");
    EXPECT_EQ(t.find("test_echo") != nullptr, wanted);
  }
}

}  // namespace
}  // namespace qedrin::app
