#pragma once
// What the updater is built with, and the tests' way around it.
#include <string>

#include "shell/app_context.h"
#include "update/updater.h"

namespace qedrin::shell {

// The built-in update address and key. With `honour_test_override` (builds
// made for the tests) and QEDRIN_TEST_COMMANDS=1, QEDRIN_UPDATE_ENDPOINT and
// QEDRIN_UPDATE_PUBKEY_FILE replace them.
update::UpdaterConfig updater_config(const AppContext& ctx, const std::string& executable,
                                     bool honour_test_override = QEDRIN_UPDATE_TEST_OVERRIDE != 0);

}  // namespace qedrin::shell
