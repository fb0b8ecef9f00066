/*
 * Gives server tests a common start and end. A test takes options(), changes what it needs, calls
 * start() and then talks to port_ over raw sockets. Because the routes echo their input, a test
 * can see which route was chosen and what text reached it without any real storage behind it.
 */
#pragma once
// A phone link server on a free loopback-reachable port, with route bodies
// that echo what the server handed them, in a temporary runtime folder.
#include <gtest/gtest.h>

#include "phonelink/server.h"
#include "raw_client.h"
#include "store/store.h"
#include "support/all_schema_parts.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::phonelink::testing {

// Longer than the eight-character minimum, and made of characters that need no escaping in a URL,
// so k() can paste it in unchanged.
inline constexpr const char* kPass = "correct-horse";

inline RouteBodies echo_routes() {
  RouteBodies b;
  // The name is copied into the returned function, which is called long after this one has ended.
  auto echo = [](std::string name) {
    return [name](std::string_view body) {
      return json_reply("{\"route\":" + json_quote(name) + ",\"body\":" + json_quote(body) + "}");
    };
  };
  b.call = echo("call");
  b.contacts = echo("contacts");
  b.memo = echo("memo");
  b.done = echo("done");
  b.missed = [](std::string_view) { return text_reply(200, "ok"); };
  b.todos = [] { return json_reply("{\"items\":[]}"); };
  b.stats = [](std::int64_t days) { return json_reply("{\"days\":" + std::to_string(days) + "}"); };
  b.who = [](std::string_view phone) { return json_reply("{\"phone\":" + json_quote(phone) + "}"); };
  b.register_device = [](std::string_view id, std::string_view, std::string_view) -> Status {
    if (id.empty()) return err("기기 아이디가 비어 있습니다");
    return ok_status();
  };
  return b;
}

class PhoneServerTest : public qedrin::testing::RuntimeDirTest {
 protected:
  // Closing first makes the next use of the shared connection open a database afresh, with the
  // full schema, instead of carrying on with one from an earlier test.
  void SetUp() override {
    store::db_conn().close();
    store::db_conn().set_schema(qedrin::testing::all_schema_parts());
  }
  // The server goes first, so that no request is still using the connection when it is closed.
  void TearDown() override {
    stop_missed_server();
    store::db_conn().close();
  }

  virtual ServerOptions options() {
    ServerOptions o;
    o.routes = echo_routes();
    o.pc_name = [] { return std::string("테스트 PC"); };
    // Wrong passphrases are refused at once; the pause has its own tests.
    o.pause = [](std::chrono::milliseconds) {};
    return o;
  }

  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After
  // a failed start both the result and port_ are 0.
  std::uint16_t start(ServerOptions o) {
    auto port = start_missed_server(0, kPass, std::move(o));
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error());
    port_ = port.ok() ? *port : 0;
    return port_;
  }
  std::uint16_t start() { return start(options()); }

  std::string k() const { return std::string("k=") + kPass; }

  // Compares only the start of the body, so it holds for any computer name. It needs the server to
  // be on port_ with the fixture's passphrase.
  bool ping_answers() const {
    Parsed p = parse_reply(get(port_, "/ping?" + k()));
    return p.status == 200 && p.body.rfind("{\"ok\":true,", 0) == 0;
  }

  std::uint16_t port_ = 0;
};

}  // namespace qedrin::phonelink::testing
