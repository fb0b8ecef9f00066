#include "shell/updates.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace qedrin::shell {

update::UpdaterConfig updater_config(const AppContext& ctx, const std::string& executable, bool honour_test_override) {
  update::UpdaterConfig c;
  c.endpoint = ctx.update_endpoint;
  c.public_key = ctx.update_public_key;
  c.current_version = ctx.version_text;
  c.executable = executable;
  const char* flag = std::getenv("QEDRIN_TEST_COMMANDS");
  if (!honour_test_override || !flag || std::string_view(flag) != "1") return c;
  if (const char* endpoint = std::getenv("QEDRIN_UPDATE_ENDPOINT")) c.endpoint = endpoint;
  if (const char* key_file = std::getenv("QEDRIN_UPDATE_PUBKEY_FILE")) {
    std::ifstream in(key_file);
    std::ostringstream text;
    text << in.rdbuf();
    c.public_key = text.str();  // unreadable: empty, and every install is refused
  }
  return c;
}

}  // namespace qedrin::shell
