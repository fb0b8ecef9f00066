/*
 * Exercises the command table from request to reply: finding a row by name, decoding its arguments
 * in order, running the body and turning its result, failure or exception into a single reply.
 * Synchronous rows answer before dispatch returns, whereas asynchronous ones decode and answer
 * from a task, so those tests wait on a ReplyProbe. Promises serve as gates that hold a decoder or
 * a body at a known point, which makes the ordering checks independent of timing. Rows that claim
 * a run share a flag that must be free again once the reply arrives.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/async_runtime.h"
#include "app/reply_probe.h"

namespace qedrin::app {
namespace {

using testing::ReplyProbe;
using testing::request;
using testing::show;

// Rows shaped like real ones: each echoes what its body received, so a case
// shows both the decoding and what reached the body.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // Bodies that count their runs let a test prove that a rejected request stopped before the
    // body.
    t.sync("get_call", args(arg_i64("id")), [this](std::int64_t id) {
      ++body_runs;
      return Json{{"id", id}};
    });
    t.sync("set_setting", args(arg_text("key"), arg_text("value")), [this](std::string k, std::string v) {
      ++body_runs;
      return Json{{k, v}};
    });
    t.sync("recommend_profile", args(arg_u64("vramMb")), [](std::uint64_t mb) { return mb; });
    t.sync("start_missed_server", args(arg_port("port"), arg_text("token")),
           [](std::uint16_t port, const std::string&) { return port; });
    // The optional is returned untouched, so the reply tells an absent category (null) from an
    // empty one ("").
    t.sync("set_call_category", args(arg_i64("callId"), arg_opt_text("category")),
           [](std::int64_t, std::optional<std::string> c) { return c; });
    t.sync("create_callback", args(arg_opt_i64("callId"), arg_text("remindAt")),
           [](std::optional<std::int64_t> id, const std::string&) { return id; });
    // Spelled out so that an absent flag shows as null and can't be mistaken for false.
    t.sync("list_downloaded_files", args(arg_opt_bool("force")), [](std::optional<bool> force) {
      return Json{{"force", force ? Json(*force) : Json()}};
    });
    t.sync("list_callbacks", args(arg_bool("upcomingOnly")), [](bool b) { return b; });
    t.sync("installed_state", args(arg_text_pairs("items")), [](std::vector<TextPair> items) {
      // Starts as an array because a default Json is null; without this an empty list would answer
      // null instead of [].
      Json out = Json::array();
      for (auto& [a, b] : items) out.push_back({a, b});
      return out;
    });
    t.sync("process_batch", args(arg_i64_list("ids")), [](std::vector<std::int64_t> ids) { return ids; });
    // The decoder first checks that the value is an object and only then looks for the field. A
    // number therefore fails with the expected struct name, and an empty object with the missing
    // field.
    t.sync("save_customer",
           args(arg_record<std::string>("data", "customer record",
                                        [](const Json& v) {
                                          if (!v.is_object())
                                            return Result<std::string>(invalid_type(v, "struct Customer"));
                                          return field<std::string>(v, "name", decode_text);
                                        })),
           [](std::string name) { return name; });
    t.sync("runtime_dir", [this] {
      ++body_runs;
      return std::string("/rt");
    });
  }

  // Sends one request to a synchronous row and returns the reply as text. It must not be used for
  // asynchronous rows, since it does not wait.
  std::string run(const char* name, const char* args_json) {
    ReplyProbe probe;
    EXPECT_TRUE(t.dispatch(request(name, args_json), probe.fn()));
    // A synchronous command has answered, once, before dispatch returns.
    EXPECT_EQ(probe.count(), 1u);
    // With no reply there is nothing for only() to return, so the failed count is reported and an
    // empty text is compared instead of reading a missing element.
    return probe.count() ? show(probe.only()) : "";
  }

  CommandTable t;
  // Raised by get_call, set_setting and runtime_dir; the other rows leave it alone, so a zero says
  // nothing about them.
  std::atomic<int> body_runs{0};
};

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
  // Near misses of a real name: other case, stray blanks, one letter short or long, a bare prefix,
  // a trailing newline. The arguments are valid for get_call, so only the name can be the cause of
  // a refusal.
  for (const char* name : {"Get_call", "GET_CALL", "get_call ", " get_call", "get_cal", "get_calll", "", "get",
                           "plugin:event|listen", "get_call\n"}) {
    bool replied = false;
    // For an unknown name dispatch returns false and does not touch the reply function, which
    // leaves the answer to the caller.
    EXPECT_FALSE(t.dispatch(request(name, R"({"id": 1})"), [&](CommandReply) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
  }
  EXPECT_EQ(body_runs, 0);
  // The name is quoted exactly as received. In the second check its trailing blank stands next to
  // the one in the sentence, hence the two spaces.
  EXPECT_EQ(command_not_found_text("get_cal"), "Command get_cal not found");
  EXPECT_EQ(command_not_found_text("get_call "), "Command get_call  not found");
}

TEST_F(DispatcherTest, DecodesEachArgumentTypeOrRejectsWithTheDecodersWords) {
  struct Case {
    const char* command;
    const char* args;
    std::string reply;
  };
  const std::string id_err = "error: invalid args `id` for command `get_call`: ";
  // Two kinds of refusal are kept apart. A JSON value of the wrong kind is an invalid type, and
  // this includes 42.0 and 4e1, which parse as floating point although they are whole. An integer
  // out of range is an invalid value: 9223372036854775808 is one more than an i64 holds, 70000
  // exceeds the u16 limit of 65535, and -1 fits no unsigned type.
  const Case cases[] = {
      {"get_call", R"({"id": 42})", R"(ok: {"id":42})"},
      {"get_call", R"({"id": -9223372036854775808})", R"(ok: {"id":-9223372036854775808})"},
      {"get_call", R"({"id": "42"})", id_err + R"(invalid type: string "42", expected i64)"},
      {"get_call", R"({"id": 42.5})", id_err + "invalid type: floating point `42.5`, expected i64"},
      {"get_call", R"({"id": 42.0})", id_err + "invalid type: floating point `42.0`, expected i64"},
      {"get_call", R"({"id": 4e1})", id_err + "invalid type: floating point `40.0`, expected i64"},
      {"get_call", R"({"id": 9223372036854775808})",
       id_err + "invalid value: integer `9223372036854775808`, expected i64"},
      {"get_call", R"({"id": null})", id_err + "invalid type: null, expected i64"},
      {"get_call", R"({"id": true})", id_err + "invalid type: boolean `true`, expected i64"},
      {"get_call", R"({"id": [1]})", id_err + "invalid type: sequence, expected i64"},
      {"get_call", R"({})", id_err + "command get_call missing required key id"},
      {"get_call", R"({"Id": 42})", id_err + "command get_call missing required key id"},
      // Arguments that are not an object: every key is missing.
      {"get_call", R"([42])", id_err + "command get_call missing required key id"},
      {"get_call", R"(42)", id_err + "command get_call missing required key id"},
      // Keys that no argument uses are ignored.
      {"get_call", R"({"id": 7, "extra": "x"})", R"(ok: {"id":7})"},

      {"recommend_profile", R"({"vramMb": 18446744073709551615})", "ok: 18446744073709551615"},
      {"recommend_profile", R"({"vramMb": -1})",
       "error: invalid args `vramMb` for command `recommend_profile`: invalid value: integer `-1`, expected u64"},
      {"start_missed_server", R"({"port": 65535, "token": "t"})", "ok: 65535"},
      {"start_missed_server", R"({"port": 70000, "token": "t"})",
       "error: invalid args `port` for command `start_missed_server`: invalid value: integer `70000`, expected u16"},
      {"start_missed_server", R"({"port": -1, "token": "t"})",
       "error: invalid args `port` for command `start_missed_server`: invalid value: integer `-1`, expected u16"},
      {"start_missed_server", R"({"port": "8080", "token": "t"})",
       "error: invalid args `port` for command `start_missed_server`: invalid type: string \"8080\", expected u16"},

      {"list_callbacks", R"({"upcomingOnly": 1})",
       "error: invalid args `upcomingOnly` for command `list_callbacks`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_setting", R"({"key": 5, "value": "v"})",
       "error: invalid args `key` for command `set_setting`: invalid type: integer `5`, expected a string"},

      // Optional arguments: missing and null are both absent; "" is present.
      {"set_call_category", R"({"callId": 1})", "ok: null"},
      {"set_call_category", R"({"callId": 1, "category": null})", "ok: null"},
      {"set_call_category", R"({"callId": 1, "category": ""})", R"(ok: "")"},
      {"set_call_category", R"({"callId": 1, "category": 3})",
       "error: invalid args `category` for command `set_call_category`: invalid type: integer `3`, expected a "
       "string"},
      {"create_callback", R"({"remindAt": "r"})", "ok: null"},
      {"create_callback", R"({"callId": null, "remindAt": "r"})", "ok: null"},
      {"create_callback", R"({"callId": 2.5, "remindAt": "r"})",
       "error: invalid args `callId` for command `create_callback`: invalid type: floating point `2.5`, expected "
       "i64"},
      {"list_downloaded_files", R"({})", R"(ok: {"force":null})"},
      {"list_downloaded_files", R"({"force": null})", R"(ok: {"force":null})"},
      {"list_downloaded_files", R"({"force": true})", R"(ok: {"force":true})"},
      {"list_downloaded_files", R"({"force": "yes"})",
       "error: invalid args `force` for command `list_downloaded_files`: invalid type: string \"yes\", expected a "
       "boolean"},

      // Lists.
      {"installed_state", R"({"items": []})", "ok: []"},
      {"installed_state", R"({"items": [["a", "bin/x"], ["b", "y"]]})", R"(ok: [["a","bin/x"],["b","y"]])"},
      {"installed_state", R"({"items": [["a", "b", "c"]]})",
       "error: invalid args `items` for command `installed_state`: invalid length 3, expected a tuple of size 2"},
      {"installed_state", R"({"items": [["a", 1]]})",
       "error: invalid args `items` for command `installed_state`: invalid type: integer `1`, expected a string"},
      {"installed_state", R"({"items": {}})",
       "error: invalid args `items` for command `installed_state`: invalid type: map, expected a sequence"},
      {"process_batch", R"({"ids": [3, 1]})", "ok: [3,1]"},
      {"process_batch", R"({"ids": [3, 2.5]})",
       "error: invalid args `ids` for command `process_batch`: invalid type: floating point `2.5`, expected i64"},

      // A record through its owner's decoder.
      {"save_customer", R"({"data": {"name": "김"}})", R"(ok: "김")"},
      {"save_customer", R"({"data": {}})",
       "error: invalid args `data` for command `save_customer`: missing field `name`"},
      {"save_customer", R"({"data": 1})",
       "error: invalid args `data` for command `save_customer`: invalid type: integer `1`, expected struct "
       "Customer"},

      // A command without arguments ignores whatever it is sent.
      {"runtime_dir", R"({"x": 1})", R"(ok: "/rt")"},
      {"runtime_dir", R"([1, 2])", R"(ok: "/rt")"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), c.reply) << c.command << " " << c.args;
}

// Arguments are decoded in the order the row declares them and the first failure ends the work. In
// the second call both values are wrong, yet only key is reported.
TEST_F(DispatcherTest, FirstFailingArgumentWinsAndTheBodyDoesNotRun) {
  EXPECT_EQ(run("set_setting", R"({"key": "a"})"),
            "error: invalid args `value` for command `set_setting`: command set_setting missing required key value");
  EXPECT_EQ(run("set_setting", R"({"key": null, "value": 1})"),
            "error: invalid args `key` for command `set_setting`: invalid type: null, expected a string");
  EXPECT_EQ(run("get_call", R"({"id": "42"})").substr(0, 6), "error:");
  EXPECT_EQ(body_runs, 0);
}

// A request that carries bytes has no keys to look up, so even a row whose sole argument is
// optional refuses it instead of treating the argument as absent. A row without arguments never
// looks and runs normally.
TEST_F(DispatcherTest, BytesPayloadIsRefusedByCommandsWithArgumentsOnly) {
  auto with_bytes = [](const char* name) {
    auto req = request(name);
    req.bytes = std::vector<std::uint8_t>{1, 2, 3};
    return req;
  };
  ReplyProbe probe;
  ASSERT_TRUE(t.dispatch(with_bytes("get_call"), probe.fn()));
  ASSERT_TRUE(t.dispatch(with_bytes("list_downloaded_files"), probe.fn()));
  ASSERT_TRUE(t.dispatch(with_bytes("runtime_dir"), probe.fn()));
  // These rows are synchronous, so the replies stand in the order of the three dispatches and can
  // be checked by index.
  auto replies = probe.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(show(replies[0]),
            "error: invalid args `id` for command `get_call`: command get_call expected a value for key id but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(show(replies[1]),
            "error: invalid args `force` for command `list_downloaded_files`: command list_downloaded_files expected "
            "a value for key force but the IPC call used a bytes payload");
  EXPECT_EQ(show(replies[2]), R"(ok: "/rt")");
  // The one run is runtime_dir; get_call was refused before its body.
  EXPECT_EQ(body_runs, 1);
}

// Covers what a body may hand back: bytes, an error, an empty optional, a bare status, text that
// is not UTF-8, and exceptions. Each must give exactly one reply.
TEST(DispatcherReplies, BodyValuesBecomeRepliesAndFailuresBecomeErrorsOnce) {
  CommandTable t;
  t.sync("read_call_audio", [] { return Result<ReplyBytes>(ReplyBytes{{'R', 'I', 'F', 'F'}}); });
  t.sync("call_audio_mime", [] { return Result<ReplyBytes>(err("통화가 없습니다")); });
  t.sync("get_setting", [] { return Result<std::optional<std::string>>(std::optional<std::string>()); });
  t.sync("delete_call", [] { return ok_status(); });
  // The literal is split because a hex escape takes in every hex digit that follows. Written
  // together, the b would become part of the escape instead of a letter of its own.
  t.sync("bad_text", [] {
    return std::string(
        "a\xff"
        "b");
  });
  // The byte c3 opens a two-byte sequence, but 28 cannot continue it. Only the first byte is
  // replaced, and 28 survives as the bracket in the expected key.
  t.sync("bad_key", [] { return Json{{"\xc3\x28", 1}}; });
  t.sync("throws", []() -> int { throw std::runtime_error("boom"); });
  // A thrown int carries no message, so the reply holds just the general text with nothing after
  // it.
  t.sync("throws_other", []() -> int { throw 7; });
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"read_call_audio", "bytes: RIFF"},
      {"call_audio_mime", "error: 통화가 없습니다"},
      {"get_setting", "ok: null"},
      {"delete_call", "ok: null"},
      // Bytes that are not UTF-8 answer as U+FFFD, in values and in keys.
      {"bad_text", "ok: \"a\uFFFDb\""},
      {"bad_key", "ok: {\"\uFFFD(\":1}"},
      {"throws", "error: 내부 오류: boom"},
      {"throws_other", "error: 내부 오류"},
  };
  for (const auto& c : cases) {
    ReplyProbe probe;
    ASSERT_TRUE(t.dispatch(request(c.name), probe.fn()));
    ASSERT_EQ(probe.count(), 1u) << c.name;
    EXPECT_EQ(show(probe.only()), c.reply) << c.name;
  }
}

// The decoder waits on a gate that opens only after dispatch has returned. If decoding ran inside
// dispatch, this test would hang there instead of reaching its checks.
TEST(DispatcherAsync, ArgumentErrorIsAnsweredFromTheTaskAfterDispatchReturned) {
  CommandTable t;
  std::promise<void> gate;
  // A shared future can be copied into the decoder, which must be copyable to be stored, and it
  // keeps the gate's state alive there.
  auto opened = gate.get_future().share();
  std::atomic<bool> returned{false};
  std::atomic<bool> answered_after_return{false};
  t.async("ask_calls",
          args(arg_record<int>("question", "text",
                               [opened](const Json&) -> Result<int> {
                                 opened.wait();  // decoding happens inside the task, after dispatch
                                 return err("invalid type: integer `1`, expected a string");
                               })),
          [](int) { return 0; });
  ReplyProbe probe;
  auto reply = probe.fn();
  ASSERT_TRUE(t.dispatch(request("ask_calls", R"({"question": 1})"), [&](CommandReply r) {
    // Taken at the moment of the reply, before it is passed to the probe, so the probe's wait also
    // guarantees that this value has been written.
    answered_after_return = returned.load();
    reply(std::move(r));
  }));
  returned = true;
  // The task may have started by now, but its decoder is still held at the gate, so no reply can
  // exist yet.
  EXPECT_EQ(probe.count(), 0u);
  gate.set_value();
  ASSERT_TRUE(probe.wait_for(1));
  EXPECT_TRUE(answered_after_return);
  EXPECT_EQ(show(probe.only()),
            "error: invalid args `question` for command `ask_calls`: invalid type: integer `1`, expected a string");
}

// Fills async_blocking with more waiting commands than there are workers and then sends a short
// async one. If the long ones occupied the workers, the short one would get no thread and its wait
// would fail.
TEST(DispatcherAsync, LongBlockingCommandsDoNotHoldUpAShortOne) {
  CommandTable t;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  t.async_blocking("process_call", args(arg_i64("n")), [opened](std::int64_t n) {
    opened.wait();
    return n;
  });
  t.async("open_consultation_window", [] { return std::string("quick"); });
  // More long commands than the runtime has workers.
  const std::size_t long_ones = async_runtime().worker_count() + 4;
  ReplyProbe long_probe;
  for (std::size_t i = 0; i < long_ones; ++i) {
    auto req = request("process_call");
    // Each request carries its own index, and the body returns it, so the replies can be told
    // apart later.
    req.args["n"] = i;
    ASSERT_TRUE(t.dispatch(std::move(req), long_probe.fn()));
  }
  ReplyProbe short_probe;
  ASSERT_TRUE(t.dispatch(request("open_consultation_window"), short_probe.fn()));
  EXPECT_TRUE(short_probe.wait_for(1));
  // The gate is still shut, which proves the short command overtook the long ones and did not
  // merely follow them.
  EXPECT_EQ(long_probe.count(), 0u);
  // Must come before the next wait, as no long command can finish until the gate opens.
  gate.set_value();
  ASSERT_TRUE(long_probe.wait_for(long_ones));
  std::vector<bool> seen(long_ones, false);
  // Replies may arrive in any order, so each index is ticked off. An error reply makes std::get
  // throw, and an index out of range makes at throw; a repeated index would leave another one
  // unticked.
  for (const auto& r : long_probe.replies()) seen.at(std::get<ReplyOk>(r).value.get<std::size_t>()) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(long_ones));
}

// Follows one run flag through a start, a refused second start, a normal end, an exception and bad
// arguments. Between them the row must be free again, or the later starts would be refused.
TEST(DispatcherRuns, ARowThatClaimsARunRefusesASecondStartUntilTheFirstReturns) {
  RunFlag running{0}, cancel{1};  // a cancel left over from an earlier run
  // Ties together the flag that marks a run, the cancel flag that goes with it and the text given
  // to a second start.
  const RunKind kind{running, &cancel, "이미 실행 중입니다"};
  std::promise<void> inside, release;
  auto released = release.get_future().share();
  std::atomic<int> bodies{0};
  CommandTable t;
  t.async_blocking("convert_existing_opus", claims(kind), args(arg_i64("n")), [&](std::int64_t n) -> Result<int> {
    // Only the first body goes through the gate. Later runs must skip it, because setting the same
    // promise twice throws.
    if (bodies++ == 0) {
      // Cancel was 1 before dispatch, so claiming the run must have cleared it before the body
      // began; otherwise a stale request would stop the new run.
      EXPECT_FALSE(flag_set(cancel));
      inside.set_value();
      released.wait();
    }
    if (n < 0) throw std::runtime_error("boom");
    return static_cast<int>(n);
  });
  // Waits for the reply before returning, so a call to it takes as long as the command itself.
  auto run = [&](int n) {
    ReplyProbe probe;
    auto req = request("convert_existing_opus");
    req.args["n"] = n;
    EXPECT_TRUE(t.dispatch(std::move(req), probe.fn()));
    EXPECT_TRUE(probe.wait_for(1));
    return show(probe.only());
  };
  // The first run stays inside its body until released, and run waits for its reply, so it needs a
  // thread of its own.
  auto first = std::async(std::launch::async, [&] { return run(1); });
  // Without this wait the second start could claim the flag first and the roles would be swapped.
  inside.get_future().wait();
  set_flag(cancel);  // the running one's cancel stays for it
  EXPECT_EQ(run(2), "error: 이미 실행 중입니다");
  // The refused start must leave both flags alone: clearing cancel here would lose a request meant
  // for the run in progress.
  EXPECT_TRUE(flag_set(cancel));
  EXPECT_TRUE(flag_set(running));
  release.set_value();
  EXPECT_EQ(first.get(), "ok: 1");
  // Checked right after the reply, so the flag has to be released before the answer goes out. A
  // caller that starts again on seeing the reply would otherwise be refused.
  EXPECT_FALSE(flag_set(running));
  EXPECT_EQ(bodies.load(), 1);  // the refused start ran no body

  // A throwing or failing body lets go of the run too; bad arguments never claim it.
  EXPECT_EQ(run(-1), "error: 내부 오류: boom");
  EXPECT_FALSE(flag_set(running));
  ReplyProbe bad;
  ASSERT_TRUE(t.dispatch(request("convert_existing_opus", R"({"n": "x"})"), bad.fn()));
  ASSERT_TRUE(bad.wait_for(1));
  EXPECT_EQ(show(bad.only()).rfind("error: invalid args `n`", 0), 0u);
  EXPECT_FALSE(flag_set(running));
  // A full run at the end shows that neither the exception nor the bad argument left the row
  // claimed.
  EXPECT_EQ(run(3), "ok: 3");
}

// Mixes successes, errors, exceptions and missing arguments on both kinds of asynchronous row. The
// remainder of n by 3 picks the outcome: 0 throws, 1 fails, 2 returns n.
TEST(DispatcherAsync, EveryRequestIsAnsweredExactlyOnce) {
  CommandTable t;
  t.async("delete_downloaded_file", args(arg_i64("n")), [](std::int64_t n) -> Result<std::int64_t> {
    if (n % 3 == 0) throw std::runtime_error("thrown");
    if (n % 3 == 1) return err("failed");
    return n;
  });
  t.async_blocking("download_runtime", args(arg_i64("n")), [](std::int64_t n) -> Result<std::int64_t> {
    if (n % 3 == 0) throw std::runtime_error("thrown");
    if (n % 3 == 1) return err("failed");
    return n;
  });
  constexpr int kEach = 200;
  // One counter per request, all zero at the start. The vector gets its full size here because
  // atomics cannot be moved when it grows.
  std::vector<std::atomic<int>> answers(2 * kEach);
  ReplyProbe probe;
  auto count = probe.fn();
  // The first 200 requests go to the async row, the other 200 to the async_blocking one. Request 8
  // succeeds, since 8 leaves 2 by 3; request 14 would too, but it is a multiple of 7 and so fails
  // for its missing argument.
  for (int i = 0; i < 2 * kEach; ++i) {
    auto req = request(i < kEach ? "delete_downloaded_file" : "download_runtime");
    if (i % 7 != 0) req.args["n"] = i;  // every seventh misses its argument
    // The index is captured by value, as the loop has moved on by the time a task answers. The
    // counter is raised before the probe is told, so once the probe has seen all the replies,
    // every counter is up to date.
    ASSERT_TRUE(t.dispatch(std::move(req), [&, i](CommandReply r) {
      ++answers[i];
      count(std::move(r));
    }));
  }
  ASSERT_TRUE(probe.wait_for(2 * kEach));
  for (int i = 0; i < 2 * kEach; ++i) EXPECT_EQ(answers[i], 1) << i;
  // Guards against a run in which nothing failed. By the rules above, 114 of the 400 requests
  // succeed and 286 end in an error; the check asks only that there are some.
  int errors = 0;
  for (const auto& r : probe.replies()) errors += std::holds_alternative<ReplyError>(r);
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace qedrin::app
