#pragma once
// A temporary runtime folder whose archive.db is the process-wide connection
// (store::db_conn) for the length of one test. Header-only: only test binaries
// that link the store include it.
#include "store/store.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::testing {

class StoreRuntimeTest : public RuntimeDirTest {
 protected:
  // The vault key lives in the temporary folder too, so it is removed with it.
  StoreRuntimeTest() : vault_("VEY_CC_VAULT_KEY_FILE", (runtime_.path() / "test-vault.key").string()) {
    store::db_conn().close();
  }
  ~StoreRuntimeTest() override { store::db_conn().close(); }

 private:
  ScopedEnv vault_;
};

}  // namespace qedrin::testing
