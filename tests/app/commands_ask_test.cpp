#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/reply_probe.h"
#include "engines/resident.h"
#include "store/calls.h"
#include "store/settings.h"
#include "support/standins.h"
#include "support/store_runtime.h"

namespace qedrin::app {
namespace {

class AskCommand : public qedrin::testing::StoreRuntimeTest {
 protected:
  AskCommand() {
    server_ = qedrin::testing::place_standin(runtime_.path(), "llama", "llama-server");
    runtime_.write_file("models/gemma.gguf", "g");
    for (const char* path : {"/rec/1.m4a", "/rec/2.m4a"}) {
      auto st = store::db_conn().with([&](store::Database& db) -> Status {
        return store::run_write(db, "INSERT INTO calls(file_path, file_name, transcript) VALUES (?1, ?1, '배송 문의')",
                                path);
      });
      EXPECT_TRUE(st.ok()) << st.error();
    }
  }
  ~AskCommand() override { engines::stop_resident_servers(); }

  std::string call(const char* args) {
    testing::ReplyProbe probe;
    EXPECT_TRUE(dispatch_command(testing::request("ask_calls", args), probe.fn()));
    EXPECT_TRUE(probe.wait_for(1, std::chrono::seconds(30)));
    return probe.count() == 1 ? testing::show(probe.only()) : "<no reply>";
  }

  std::filesystem::path server_;
};

TEST_F(AskCommand, AnswersTheAskResult) {
  qedrin::testing::set_standin_control(server_, {{"content", R"({"keywords":["배송"]})"}});
  const std::string reply = call(R"({"question": " 배송 ", "gemmaModel": "gemma.gguf", "limit": 1})");
  ASSERT_EQ(reply.rfind("ok: ", 0), 0u) << reply;
  auto j = nlohmann::ordered_json::parse(reply.substr(4));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"spec", "calls", "not_understood", "empty"}));
  EXPECT_EQ(j["spec"]["keywords"], nlohmann::json::array({"배송"}));
  ASSERT_EQ(j["calls"].size(), 1u);
  EXPECT_EQ(j["calls"][0]["file_name"], "/rec/2.m4a");
  EXPECT_EQ(call(R"({"question": "배송", "gemmaModel": "gemma.gguf", "limit": null})").find(R"("/rec/1.m4a")") !=
                std::string::npos,
            true);
}

TEST_F(AskCommand, ErrorsAndArguments) {
  ASSERT_TRUE(store::set_setting(store::db_conn(), "resident_servers", "0").ok());
  struct Case {
    const char* args;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"question": "  ", "gemmaModel": "gemma.gguf"})", "error: 무엇을 찾을지 적어 주세요."},
      {R"({"question": "배송", "gemmaModel": "gemma.gguf"})",
       "error: 요약 서버가 켜져 있지 않아 말로 찾기를 쓸 수 없습니다."},
      {R"({"gemmaModel": "gemma.gguf"})", "error: invalid args `question` for command `ask_calls`: "},
      {R"({"question": "배송"})", "error: invalid args `gemmaModel` for command `ask_calls`: "},
      {R"({"question": "배송", "gemmaModel": "g", "limit": 2.5})",
       "error: invalid args `limit` for command `ask_calls`: "},
  };
  for (const Case& c : cases) {
    const std::string reply = call(c.args);
    EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.args << " -> " << reply;
  }
}

}  // namespace
}  // namespace qedrin::app
