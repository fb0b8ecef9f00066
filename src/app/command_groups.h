#pragma once
// The command groups, one register function per app/commands_<group>.cpp.
// A new group adds its declaration here and its call in command_groups.cpp.
#include "app/command_table.h"

namespace qedrin::app {

void register_window_commands(CommandTable& t);
void register_calls_commands(CommandTable& t);
void register_search_commands(CommandTable& t);
void register_stats_commands(CommandTable& t);
void register_customers_commands(CommandTable& t);
void register_intake_commands(CommandTable& t);
void register_pipeline_commands(CommandTable& t);
void register_runtime_commands(CommandTable& t);
void register_phonelink_commands(CommandTable& t);
void register_phonelink_server_commands(CommandTable& t);
// Only with QEDRIN_TEST_COMMANDS=1: commands the black-box tests drive.
void register_test_commands(CommandTable& t);

// Every group, in one explicit list (no static-initialisation order).
void register_all_commands(CommandTable& t);

}  // namespace qedrin::app
