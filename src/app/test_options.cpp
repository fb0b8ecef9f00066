/*
 * Reads the test switches from environment variables into one struct.
 */
#include "app/test_options.h"

#include <cstdlib>
#include <string_view>

namespace qedrin::app {

TestOptions test_options_from_environment() {
  TestOptions o;
  const char* flag = std::getenv("QEDRIN_TEST_COMMANDS");
  o.commands = flag && std::string_view(flag) == "1";
  // Unless the flag is exactly "1", the update variables are not read and both fields stay empty.
  if (!o.commands) return o;
  if (const char* endpoint = std::getenv("QEDRIN_UPDATE_ENDPOINT")) o.update_endpoint = endpoint;
  if (const char* key_file = std::getenv("QEDRIN_UPDATE_PUBKEY_FILE")) o.update_pubkey_file = key_file;
  return o;
}

}  // namespace qedrin::app
