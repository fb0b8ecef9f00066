/*
 * Fills the updater's settings from the application context and the given executable path, then
 * lets the test environment replace the address and the key independently of each other.
 */
#include "shell/updates.h"

#include <fstream>
#include <sstream>

#include "app/test_options.h"

namespace qedrin::shell {

update::UpdaterConfig updater_config(const AppContext& ctx, const std::string& executable, bool honour_test_override) {
  update::UpdaterConfig c;
  c.endpoint = ctx.update_endpoint;
  c.public_key = ctx.update_public_key;
  c.current_version = ctx.version_text;
  c.executable = executable;
  // Leaving here means the test environment is not even read.
  if (!honour_test_override) return c;
  const auto test = app::test_options_from_environment();
  if (test.update_endpoint) c.endpoint = *test.update_endpoint;
  if (test.update_pubkey_file) {
    std::ifstream in(*test.update_pubkey_file);
    std::ostringstream text;
    text << in.rdbuf();
    c.public_key = text.str();  // unreadable: empty, and every install is refused
  }
  return c;
}

}  // namespace qedrin::shell
