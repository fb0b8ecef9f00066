#pragma once
// The black-box tests' switches, read from the environment here and nowhere
// else. QEDRIN_TEST_COMMANDS=1 adds the tests' commands and their start
// addresses; with it, builds made for the tests also take the update address
// and key from QEDRIN_UPDATE_ENDPOINT and QEDRIN_UPDATE_PUBKEY_FILE.
#include <optional>
#include <string>

namespace qedrin::app {

struct TestOptions {
  bool commands = false;
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey_file;
};

TestOptions test_options_from_environment();

}  // namespace qedrin::app
