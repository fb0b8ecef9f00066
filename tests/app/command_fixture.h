#pragma once
// A temporary runtime folder with its database, and the helpers every command
// test needs: dispatch a request and read its one reply as a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/archive_schema.h"
#include "app/dispatcher.h"
#include "app/reply_probe.h"
#include "store/calls.h"
#include "support/store_runtime.h"

namespace qedrin::app::testing {

class CommandTest : public qedrin::testing::StoreRuntimeTest {
 protected:
  CommandTest() : StoreRuntimeTest(archive_schema()) {}

  // "ok: …" / "bytes: …" / "error: …"; waits for rows that answer later.
  static std::string call(const std::string& name, const std::string& args = "{}") {
    ReplyProbe probe;
    EXPECT_TRUE(dispatch_command(request(name, args.c_str()), probe.fn())) << name;
    EXPECT_TRUE(probe.wait_for(1)) << name;
    EXPECT_EQ(probe.count(), 1u) << name;
    return probe.count() == 1 ? show(probe.only()) : "<no reply>";
  }

  static std::int64_t add_scanned_call(const std::string& path,
                                       const std::optional<std::string>& contact = std::nullopt) {
    auto id = store::insert_scanned_call(store::db_conn(), path, "f.m4a", std::nullopt, contact, "private",
                                         std::nullopt, std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }
};

// The start of the reply to a request whose argument `key` does not decode.
inline std::string invalid(const std::string& key, const std::string& cmd) {
  return "error: invalid args `" + key + "` for command `" + cmd + "`: ";
}

}  // namespace qedrin::app::testing
