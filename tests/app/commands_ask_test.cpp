#include <gtest/gtest.h>

#include "app/command_fixture.h"
#include "engines/resident.h"
#include "store/settings.h"
#include "support/standins.h"

namespace qedrin::app {
namespace {

using testing::invalid;

class AskCommand : public testing::CommandTest {
 protected:
  AskCommand() {
    server_ = qedrin::testing::place_standin(runtime_.path(), "llama", "llama-server");
    runtime_.write_file("models/gemma.gguf", "g");
    // Both calls carry the same transcript, so a keyword matches both or neither and just the
    // limit can separate them.
    sql("INSERT INTO calls(file_path, file_name, transcript) VALUES ('/rec/1.m4a', '/rec/1.m4a', '배송 문의'),"
        " ('/rec/2.m4a', '/rec/2.m4a', '배송 문의')");
  }
  // Runs before the base fixture's destructor, so the server is stopped while its folder is still
  // there.
  ~AskCommand() override { engines::stop_resident_servers(); }

  std::filesystem::path server_;
};

TEST_F(AskCommand, AnswersTheAskResult) {
  qedrin::testing::set_standin_control(server_, {{"content", R"({"keywords":["배송"]})"}});
  const std::string reply = call("ask_calls", R"({"question": " 배송 ", "gemmaModel": "gemma.gguf", "limit": 1})");
  ASSERT_EQ(reply.rfind("ok: ", 0), 0u) << reply;
  // Drops the four characters of "ok: ". ordered_json keeps the keys as they were written, which
  // the check of their order needs.
  auto j = nlohmann::ordered_json::parse(reply.substr(4));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"spec", "calls", "not_understood", "empty"}));
  EXPECT_EQ(j["spec"]["keywords"], nlohmann::json::array({"배송"}));
  ASSERT_EQ(j["calls"].size(), 1u);
  // With limit 1 the call inserted later is the one returned.
  EXPECT_EQ(j["calls"][0]["file_name"], "/rec/2.m4a");
  const std::string all = call("ask_calls", R"({"question": "배송", "gemmaModel": "gemma.gguf", "limit": null})");
  EXPECT_NE(all.find(R"("/rec/1.m4a")"), std::string::npos) << "a null limit searches with 50";
}

TEST_F(AskCommand, ErrorsAndArguments) {
  // Keeps the summary server off, which the second case needs to reach its error. The blank
  // question gets its own message all the same, so it is checked before the server is.
  ASSERT_TRUE(store::set_setting(store::db_conn(), "resident_servers", "0").ok());
  struct Case {
    const char* args;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"question": "  ", "gemmaModel": "gemma.gguf"})", "error: 무엇을 찾을지 적어 주세요."},
      {R"({"question": "배송", "gemmaModel": "gemma.gguf"})",
       "error: 요약 서버가 켜져 있지 않아 말로 찾기를 쓸 수 없습니다."},
      {R"({"gemmaModel": "gemma.gguf"})", invalid("question", "ask_calls")},
      {R"({"question": "배송"})", invalid("gemmaModel", "ask_calls")},
      {R"({"question": "배송", "gemmaModel": "g", "limit": 2.5})", invalid("limit", "ask_calls")},
  };
  for (const Case& c : cases) {
    const std::string reply = call("ask_calls", c.args);
    // Compares the start alone, since invalid() leaves out the decoder's reason.
    EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.args << " -> " << reply;
  }
}

}  // namespace
}  // namespace qedrin::app
