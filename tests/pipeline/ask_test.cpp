#include "pipeline/ask.h"

#include "analysis/query.h"
#include "pipeline/llm_fixture.h"
#include "store/calls.h"
#include "store/store.h"

namespace qedrin::pipeline {
namespace {

using namespace test;

class AskTest : public LlmTest {
 protected:
  AskTest() {
    add("/rec/a.m4a", "010-1234-5678", "2026-12-01 10:00:00", "RTX 5070 견적 문의입니다",
        R"({"todos":["견적서 보내기"],"promised":null,"amounts":[{"label":"금액","won":500000}],"products":["RTX 5070"],"serials":[],"kind":"견적","mood":"좋음"})");
    add("/rec/b.m4a", "02-555-0101", "2026-12-03 09:00:00", "배송이 늦어 화가 납니다",
        R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"불만","mood":"나쁨"})");
    add("/rec/c.m4a", "010-9999-0000", "2026-12-05 15:30:00", "RTX 5070 재고 있나요", std::nullopt);
  }

  // The path is stored as the file name too, so replies show "/rec/a.m4a". The insert needs a void
  // function of its own because ASSERT_TRUE returns on failure with a value-less return, which a
  // constructor can't use.
  void add(const char* path, const char* phone, const char* called_at, const char* transcript,
           std::optional<std::string> facts) {
    auto st = store::db_conn().with([&](store::Database& db) -> Status {
      return store::run_write(
          db, "INSERT INTO calls(file_path, file_name, phone, called_at, transcript, facts) VALUES (?1,?1,?2,?3,?4,?5)",
          path, phone, called_at, transcript, facts);
    });
    ASSERT_TRUE(st.ok()) << st.error();
  }

  Result<analysis::AskResult> ask(std::string_view question, std::optional<std::int64_t> limit = std::nullopt,
                                  std::string_view model = "gemma.gguf") {
    return ask_calls(question, model, limit, store::db_conn(), settings_.reader());
  }
  // The reply as the page gets it, with each call cut to its file name.
  static std::string shown(const Result<analysis::AskResult>& r) {
    // The prefix gives failures and replies one string form, so a table row can expect either.
    if (!r.ok()) return "error: " + r.error();
    Json j = *r;
    Json names = Json::array();
    for (const auto& c : j["calls"]) names.push_back(c["file_name"]);
    j["calls"] = names;
    return j.dump();
  }
  void answer(const std::string& content) { set_standin_control(server_, {{"content", content}}); }
};

TEST_F(AskTest, QuestionBecomesTheGoldenRequest) {
  start_remote({{"content", R"({"kind":"불만","has_todos":true,"period":"지난달"})"}});
  settings_.values["remote_gpu_key"] = "k-1";
  // The blanks and the newline around the question must not reach the request, or it would differ
  // from the golden body.
  auto r = ask("  " + std::string(kGoldenQuestion) + "\n");
  ASSERT_TRUE(r.ok()) << r.error();
  auto sent = remote_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"].get<std::string>(), golden("ask_request.json"));
  EXPECT_EQ(sent[0]["authorization"], "Bearer k-1");
  EXPECT_TRUE(standin_starts(server_).empty());
  EXPECT_TRUE(progress_.seen().empty());
}

// The three shapes of the reply, from the model's answer through the store.
TEST_F(AskTest, ThreeReplyShapesOnASeededArchive) {
  const std::string none_spec = R"("keywords":[],"products":[],"kind":null,"mood":null)";
  struct Case {
    const char* answer;
    std::string reply;
  };
  // A period alone isn't enough to search by, so the first row reports not_understood and no
  // calls. In the second, kind "기타" and mood "모름 " become null and the keyword finds c before a,
  // newest first. The third finds a, whose amount is exactly 500000, so min_won includes its own
  // value. The fourth cuts "02-555" to the digits 02555 and finds b. The fifth is understood but
  // matches nothing, hence empty. Both unreadable answers give the same error text.
  const Case cases[] = {
      {R"({"period":"지난주"})",
       R"({"spec":{)" + none_spec +
           R"(,"period":"지난주","has_todos":false,"min_won":null,"phone":null},"calls":[],"not_understood":true,"empty":false})"},
      {R"(찾기 조건: {"keywords":["RTX 5070"],"kind":"기타","mood":"모름 "} 입니다)",
       R"({"spec":{"keywords":["RTX 5070"],"products":[],"kind":null,"mood":null,"period":"전체","has_todos":false,"min_won":null,"phone":null},"calls":["/rec/c.m4a","/rec/a.m4a"],"not_understood":false,"empty":false})"},
      {R"({"has_todos":true,"min_won":500000})",
       R"({"spec":{)" + none_spec +
           R"(,"period":"전체","has_todos":true,"min_won":500000,"phone":null},"calls":["/rec/a.m4a"],"not_understood":false,"empty":false})"},
      {R"({"phone":"02-555"})",
       R"({"spec":{)" + none_spec +
           R"(,"period":"전체","has_todos":false,"min_won":null,"phone":"02555"},"calls":["/rec/b.m4a"],"not_understood":false,"empty":false})"},
      {R"({"keywords":["환불"],"mood":"나쁨"})",
       R"({"spec":{"keywords":["환불"],"products":[],"kind":null,"mood":"나쁨","period":"전체","has_todos":false,"min_won":null,"phone":null},"calls":[],"not_understood":false,"empty":true})"},
      {"모르겠습니다", "error: JSON 이 아님"},
      {"{keywords: [}", "error: JSON 이 아님"},
  };
  for (const Case& c : cases) {
    answer(c.answer);
    EXPECT_EQ(shown(ask("RTX 찾아줘")), c.reply) << c.answer;
  }
  EXPECT_EQ(standin_starts(server_).size(), 1u) << "the resident server serves every question";
}

TEST_F(AskTest, LimitIsBoundedByTheStore) {
  answer(R"({"keywords":["RTX"]})");
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t calls;
  };
  // Two calls mention RTX. An absent limit and 1000 give both, while 0 and -5 are raised to 1 and
  // give one.
  for (const Case& c : {Case{std::nullopt, 2}, Case{1, 1}, Case{0, 1}, Case{-5, 1}, Case{1000, 2}}) {
    auto r = ask("RTX", c.limit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->calls.size(), c.calls) << (c.limit ? std::to_string(*c.limit) : "absent");
  }
}

TEST_F(AskTest, FailureRows) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::string question;
    std::string error;  // the beginning of the error text
    std::vector<Progress> told;
    std::size_t local_requests;
    bool running_after;
    const char* model = "gemma.gguf";
  };
  const Progress fallback{"ask", "원격 서버가 답하지 않아 로컬로 전환합니다"};
  // One text covers servers switched off, a missing server program and a blank local answer.
  const std::string no_server = "요약 서버가 켜져 있지 않아 말로 찾기를 쓸 수 없습니다.";
  const Row rows[] = {
      {"blank question", [&] { start_remote(); }, " \u3000\n", "무엇을 찾을지 적어 주세요.", {}, 0, false},
      {"resident servers off, no remote",
       [&] { settings_.values["resident_servers"] = "0"; },
       "질문",
       no_server,
       {},
       0,
       false},
      {"remote down, resident servers off",
       [&] {
         dead_remote();
         settings_.values["resident_servers"] = "0";
       },
       "질문",
       no_server,
       {fallback},
       0,
       false},
      {"no llama-server", [&] { fs::remove(server_); }, "질문", no_server, {}, 0, false},
      {"remote blank, local blank",
       [&] {
         // Blank content from both counts as no answer, but the local server did reply and so
         // stays up.
         start_remote({{"content", "  "}});
         answer(" ");
       },
       "질문",
       no_server,
       {fallback},
       1,
       true},
      {"remote HTTP 502, local answers",
       [&] {
         start_remote({{"status", 502}});
         answer(R"({"keywords":["배송"]})");
       },
       "질문",
       "",
       {fallback},
       1,
       true},
      {"remote garbage is final",
       [&] {
         // A remote answer that isn't blank is final, even without JSON in it, so no local request
         // follows.
         start_remote({{"content", "몰라요"}});
       },
       "질문",
       "JSON 이 아님",
       {},
       0,
       false},
      {"local HTTP 500",
       [&] {
         set_standin_control(server_, {{"status", 500}});
       },
       "질문",
       "요약 서버가 답하지 않습니다: llama-server HTTP 500",
       {},
       1,
       false},
      {"model file missing",
       [] {},
       "질문",
       "요약 서버가 답하지 않습니다: 요약 모델이 없습니다(missing.gguf)",
       {},
       0,
       false,
       "missing.gguf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // local_requests is checked as an absolute count, so the previous row's log must be gone, and
    // so must its settings and its deleted server file.
    reset_engines();
    row.arrange();
    progress_.clear();
    auto r = ask(row.question, std::nullopt, row.model);
    if (row.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(row.error, 0), 0u) << r.error();
    }
    EXPECT_EQ(progress_.seen(), row.told);
    EXPECT_EQ(local_requests().size(), row.local_requests);
    EXPECT_EQ(local_server_running(), row.running_after);
  }
  // One request each from the blank, 502 and garbage rows; this log runs on across the rows, and
  // the dead remote adds nothing to it.
  EXPECT_EQ(remote_requests().size(), 3u) << "a blank question asks nobody";
  EXPECT_TRUE(standin_starts(completion_).empty()) << "a search never runs the command line";
}

TEST_F(AskTest, StoreFailureIsTheReply) {
  answer(R"({"keywords":["RTX"]})");
  // The model's answer still reads well with the table renamed, so the failure comes from the
  // query, and the error names the table.
  auto st = store::db_conn().with(
      [](store::Database& db) -> Status { return store::run_write(db, "ALTER TABLE calls RENAME TO calls_gone"); });
  ASSERT_TRUE(st.ok()) << st.error();
  auto r = ask("RTX");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("calls"), std::string::npos) << r.error();
}

TEST_F(AskTest, NoModelNameUsesTheProfilesSummaryModel) {
  runtime_.write_file("models/" + std::string(kProfileSummaryModel), "g");
  answer(R"({"keywords":["배송"]})");
  auto r = ask("배송", std::nullopt, "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->calls.size(), 1u);
  auto starts = standin_starts(server_);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0][1], (runtime_.path() / "models" / std::string(kProfileSummaryModel)).string());

  // A stored model setting comes before the profile's.
  engines::stop_resident_servers();
  settings_.values["gemma_model"] = "gemma.gguf";
  // A blank name counts as no name, just like the empty one above.
  ASSERT_TRUE(ask("배송", std::nullopt, " ").ok());
  EXPECT_EQ(standin_starts(server_).back()[1], model_path_.string());
}

}  // namespace
}  // namespace qedrin::pipeline
