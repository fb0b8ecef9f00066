/*
 * Fills the command table by calling each group's register function in turn, with the test
 * commands added only on request. Names must differ across groups, since a repeat throws
 * std::logic_error.
 */
#include "app/command_groups.h"

#include "app/test_options.h"

namespace qedrin::app {

void register_all_commands(CommandTable& t) {
  register_window_commands(t);
  register_calls_commands(t);
  register_search_commands(t);
  register_stats_commands(t);
  register_customers_commands(t);
  register_intake_commands(t);
  register_pipeline_commands(t);
  register_runtime_commands(t);
  register_phonelink_commands(t);
  register_phonelink_server_commands(t);
  // New groups go here.

  if (test_options_from_environment().commands) register_test_commands(t);
}

}  // namespace qedrin::app
