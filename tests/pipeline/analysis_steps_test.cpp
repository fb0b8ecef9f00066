#include "pipeline/analysis_steps.h"

#include <functional>
#include <thread>

#include "analysis/answer.h"
#include "pipeline/ask.h"
#include "pipeline/llm_fixture.h"

namespace qedrin::pipeline {
namespace {

using namespace test;

// One analysis step as the tests drive it: its result written as JSON.
struct Step {
  // Becomes the last part of the generated test names, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::string_view stage;
  const char* golden;
  // Template for the message about an answer that can't be read. The {} must stay at its end,
  // because UnreadableAnswerNamesTheReadersFault fills in only the start of the reason and
  // compares the result as a prefix.
  std::string_view read_lead;
  std::string_view remote_blank;  // the message of a blank remote answer, if any
  const char* good_answer;        // an answer that reads
  const char* good_result;        // what it gives for the golden transcript
  const char* unreadable;         // braces, but not the step's record
  // Hides the step's own result type behind JSON text, so one suite can compare all three; nullopt
  // means the step gave nothing.
  std::function<std::optional<std::string>(std::string_view, const fs::path&, const SettingReader&)> run;
};

// The order counts: ReanalysisTest takes index 0 as facts, 1 as score and 2 as tone. The facts row
// also shows how the reader tidies an answer: "RTX 5070" and "RTX5070" count as one product, the
// 500000 amount with an empty label gets the label "금액", the 400000 amount without a label is
// dropped, and fields the answer leaves out come back as null or an empty list.
const Step kSteps[] = {
    {"facts", "extract", "facts_request.json", "뽑아낸 값을 읽지 못했습니다: {}", "원격 서버가 빈 응답 → 로컬로 전환",
     R"(```json
{"todos":["견적서 보내기"],"products":["RTX 5070","RTX5070"],"amounts":[{"label":"","won":500000},{"won":400000}],"kind":"견적","mood":"좋음"}
```)",
     R"({"todos":["견적서 보내기"],"promised":null,"amounts":[{"label":"금액","won":500000}],"products":["RTX 5070"],"serials":[],"kind":"견적","mood":"좋음"})",
     "{todos: 1}",
     [](std::string_view t, const fs::path& m, const SettingReader& r) -> std::optional<std::string> {
       auto f = extract_facts(t, m, r);
       if (!f) return std::nullopt;
       return analysis::serialize_call_facts(*f);
     }},
    {"score", "score", "score_request.json", "채점 결과를 읽지 못했습니다: {}", "",
     R"({"items":[{"code":"greeting","verdict":"했음","quote":" 안녕하세요 "},{"code":"closing","verdict":"했음","quote":"감사합니다"},{"code":"price_clear","verdict":"안 했음","quote":"x"}]})",
     R"({"items":[{"code":"greeting","label":"첫인사","verdict":"Did","quote":"안녕하세요"},{"code":"identify","label":"누구인지 확인","verdict":"Unknown","quote":""},{"code":"price_clear","label":"값을 분명히 말함","verdict":"DidNot","quote":""},{"code":"warranty","label":"보증 조건 안내","verdict":"Unknown","quote":""},{"code":"next_step","label":"다음 할 일 약속","verdict":"Unknown","quote":""},{"code":"closing","label":"끝인사","verdict":"Unknown","quote":""}],"did":1,"did_not":1,"unknown":4})",
     R"({"items":[{"verdict":"했음"}]})",
     [](std::string_view t, const fs::path& m, const SettingReader& r) -> std::optional<std::string> {
       // This row's answer names three of the six items. Greeting keeps its verdict with the quote
       // trimmed, price_clear becomes DidNot and loses its quote, and closing ends as Unknown
       // although the answer says it was done. With the three unnamed items that gives did 1,
       // did_not 1, unknown 4.
       auto c = score_call(t, m, r);
       if (!c) return std::nullopt;
       return analysis::serialize_score_card(*c);
     }},
    {"tone", "tone", "tone_request.json", "어조 판정을 읽지 못했습니다: {}", "",
     R"(판정: {"tone":"화남","quote":"rtx 5070 두 대"} 입니다)", R"({"label":"Upset","quote":"rtx 5070 두 대"})",
     R"({"tone":5})",
     [](std::string_view t, const fs::path& m, const SettingReader& r) -> std::optional<std::string> {
       auto tone = judge_tone(t, m, r);
       if (!tone) return std::nullopt;
       return analysis::serialize_call_tone(*tone);
     }},
};

class StepTest : public LlmTest, public ::testing::WithParamInterface<Step> {
 protected:
  std::optional<std::string> run(std::string_view transcript = kGoldenTranscript) {
    return GetParam().run(transcript, model_path_, settings_.reader());
  }
  std::optional<std::string> run_with(const fs::path& model) {
    return GetParam().run(kGoldenTranscript, model, settings_.reader());
  }
  Progress msg(std::string_view text) { return {std::string(GetParam().stage), std::string(text)}; }
  Progress lead(std::string_view reason) { return msg(analysis::fill_message(GetParam().read_lead, reason)); }
};

TEST_P(StepTest, RemoteRequestIsTheGoldenBodyWithTheKey) {
  // The blanks around the key must be gone in the header, which is expected as "Bearer sekret-1".
  settings_.values["remote_gpu_key"] = "  sekret-1 ";
  start_remote({{"content", GetParam().good_answer}});
  EXPECT_EQ(run(), std::optional<std::string>(GetParam().good_result));
  auto sent = remote_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["content_type"], "application/json");
  EXPECT_EQ(sent[0]["authorization"], "Bearer sekret-1");
  // Compared as raw text, not as parsed JSON, so a change in field order or spacing fails too.
  EXPECT_EQ(sent[0]["body"].get<std::string>(), golden(GetParam().golden));
  EXPECT_TRUE(local_requests().empty());
  EXPECT_TRUE(standin_starts(server_).empty()) << "a usable remote answer starts no local server";
  EXPECT_TRUE(progress_.seen().empty());
}

TEST_P(StepTest, ResidentRequestIsTheSameBodyWithoutTheKey) {
  // A key is configured but no remote is started, so the null authorization checked below shows
  // that the key isn't sent to the local server.
  settings_.values["remote_gpu_key"] = "sekret-1";
  set_standin_control(server_, {{"content", GetParam().good_answer}});
  EXPECT_EQ(run(), std::optional<std::string>(GetParam().good_result));
  auto starts = standin_starts(server_);
  ASSERT_EQ(starts.size(), 1u);
  // Index 5 is the value after --port. It is copied from the actual start, so this compares each
  // argument except the port number.
  EXPECT_EQ(starts[0], (std::vector<std::string>{"-m", model_path_.string(), "--host", "127.0.0.1", "--port",
                                                 starts[0][5], "-c", "8192", "-ngl", "99", "-t", "3"}));
  auto sent = local_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["authorization"].is_null());
  EXPECT_EQ(sent[0]["body"].get<std::string>(), golden(GetParam().golden));
  EXPECT_TRUE(local_server_running()) << "the resident server stays up for the next step";
  EXPECT_TRUE(standin_starts(completion_).empty()) << "no command-line run for an analysis step";
}

TEST_P(StepTest, RemoteFailuresTurnToTheResidentServer) {
  set_standin_control(server_, {{"content", GetParam().good_answer}});
  dead_remote();
  EXPECT_EQ(run(), std::optional<std::string>(GetParam().good_result));
  auto seen = progress_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stage, GetParam().stage);
  EXPECT_EQ(seen[0].message.rfind("원격 서버 실패, 로컬로 전환: llama-server 요청 실패: ", 0), 0u) << seen[0];

  progress_.clear();
  start_remote({{"content", "  \n "}});
  EXPECT_EQ(run(), std::optional<std::string>(GetParam().good_result));
  std::vector<Progress> blank;
  // Only the facts row has a text for a blank remote answer; score and tone turn to the local
  // server without a message.
  if (!GetParam().remote_blank.empty()) blank.push_back(msg(GetParam().remote_blank));
  EXPECT_EQ(progress_.seen(), blank);
  // The dead remote recorded nothing, so the blank answer is the one remote request, while the
  // local server was asked after both failures.
  EXPECT_EQ(remote_requests().size(), 1u);
  EXPECT_EQ(local_requests().size(), 2u);

  progress_.clear();
  start_remote({{"status", 503}});
  EXPECT_EQ(run(), std::optional<std::string>(GetParam().good_result));
  EXPECT_EQ(progress_.seen(), std::vector<Progress>{msg("원격 서버 실패, 로컬로 전환: llama-server HTTP 503")});
}

TEST_P(StepTest, RemoteAnswerIsFinalEvenWhenUnreadable) {
  set_standin_control(server_, {{"content", GetParam().good_answer}});
  start_remote({{"content", "}{"}});
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(progress_.seen(), std::vector<Progress>{lead("JSON 이 아님")});
  EXPECT_TRUE(local_requests().empty());
  EXPECT_TRUE(standin_starts(server_).empty());
}

// The rows that end with nothing, each with what the user is told (the
// expected texts are the messages' beginnings where a transport error follows).
TEST_P(StepTest, FailureRows) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::string transcript;
    fs::path model;
    std::vector<Progress> told;
    // Whether the resident server is left up: a failed request stops it, while a blank or
    // unreadable answer in a proper reply leaves it running.
    bool running_after;
  };
  const std::string golden_t(kGoldenTranscript);
  // The arrange functions run only when the loop reaches their row, so building the table changes
  // no settings or files.
  const Row rows[] = {
      {"blank transcript", [&] { start_remote(); }, " \n\t\u3000", model_path_, {}, false},
      {"resident servers off", [&] { settings_.values["resident_servers"] = "0"; }, golden_t, model_path_, {}, false},
      {"resident servers off after a failed remote",
       [&] {
         // Both ways are closed here: the failed remote is reported, but the switched-off local
         // server adds no message of its own.
         settings_.values["resident_servers"] = "0";
         dead_remote();
       },
       golden_t,
       model_path_,
       {msg("원격 서버 실패, 로컬로 전환: llama-server 요청 실패: ")},
       false},
      {"model name not valid text", [] {}, golden_t, runtime_.path() / "models" / "\xff\xfe.gguf", {}, false},
      {"no llama-server under bin/llama", [&] { fs::remove(server_); }, golden_t, model_path_, {}, false},
      {"model file missing",
       [] {},
       golden_t,
       runtime_.path() / "models/missing.gguf",
       {msg("상주 서버 실패, 이번 통화는 건너뜀: 요약 모델이 없습니다(missing.gguf)")},
       false},
      {"local HTTP 500",
       [&] {
         set_standin_control(server_, {{"status", 500}});
       },
       golden_t,
       model_path_,
       {msg("상주 서버 실패, 이번 통화는 건너뜀: llama-server HTTP 500")},
       false},
      {"local body not JSON",
       [&] {
         set_standin_control(server_, {{"body", "<html>"}});
       },
       golden_t,
       model_path_,
       {msg("상주 서버 실패, 이번 통화는 건너뜀: ")},
       false},
      {"local answer blank",
       [&] {
         set_standin_control(server_, {{"content", " \n"}});
       },
       golden_t,
       model_path_,
       {},
       true},
      {"no brace pair",
       [&] {
         set_standin_control(server_, {{"content", "} 그리고 {"}});
       },
       golden_t,
       model_path_,
       {lead("JSON 이 아님")},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows need a fresh start: a resident_servers setting of "0" or a deleted server binary left
    // by an earlier row would silence the local failures that later rows expect.
    reset_engines();
    row.arrange();
    progress_.clear();
    const auto local_before = local_requests().size();
    const auto remote_before = remote_requests().size();
    EXPECT_EQ(GetParam().run(row.transcript, row.model, settings_.reader()), std::nullopt);
    auto told = progress_.seen();
    // Must stop the test on a mismatch, because the loop below indexes row.told by the length of
    // told.
    ASSERT_EQ(told.size(), row.told.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].stage, row.told[i].stage);
      EXPECT_EQ(told[i].message.rfind(row.told[i].message, 0), 0u) << told[i];
    }
    EXPECT_EQ(local_server_running(), row.running_after);
    if (row.transcript != golden_t) {
      EXPECT_EQ(local_requests().size(), local_before) << "a blank transcript sends nothing";
      EXPECT_EQ(remote_requests().size(), remote_before) << "a blank transcript sends nothing";
    }
  }
  EXPECT_TRUE(standin_starts(completion_).empty());
}

// These answers have a brace pair, so they get past the "JSON 이 아님" check and fail in the reader:
// facts has an unquoted key, score an item without a code, tone a number in place of text.
TEST_P(StepTest, UnreadableAnswerNamesTheReadersFault) {
  set_standin_control(server_, {{"content", GetParam().unreadable}});
  EXPECT_EQ(run(), std::nullopt);
  auto told = progress_.seen();
  ASSERT_EQ(told.size(), 1u);
  const std::string prefix = analysis::fill_message(GetParam().read_lead, "JSON 파싱 실패: ");
  EXPECT_EQ(told[0].stage, GetParam().stage);
  EXPECT_EQ(told[0].message.rfind(prefix, 0), 0u) << told[0];
  EXPECT_GT(told[0].message.size(), prefix.size()) << "the reader's description follows";
}

// No model name given: the profile's summary model is the one served.
TEST_P(StepTest, NoModelNameUsesTheProfilesSummaryModel) {
  runtime_.write_file(std::string("models/") + std::string(kProfileSummaryModel), "g");
  set_standin_control(server_, {{"content", GetParam().good_answer}});
  // The trailing slash leaves the path without a file name but still gives the models directory.
  EXPECT_EQ(run_with(runtime_.path() / "models/"), std::optional<std::string>(GetParam().good_result));
  auto starts = standin_starts(server_);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0][1], (runtime_.path() / "models" / std::string(kProfileSummaryModel)).string());
}

INSTANTIATE_TEST_SUITE_P(Steps, StepTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step>& p) { return std::string(p.param.name); });

class ReanalysisTest : public LlmTest {};

TEST_F(ReanalysisTest, RunsOnlyTheFlaggedStepsInOrder) {
  set_standin_control(server_, {{"rules",
                                 {{{"prompt_contains", "사실만 뽑아"}, {"content", kSteps[0].good_answer}},
                                  {{"prompt_contains", "채점하십시오"}, {"content", kSteps[1].good_answer}},
                                  {{"prompt_contains", "어조를 판정"}, {"content", kSteps[2].good_answer}}}}});
  auto only_tone = reanalyze_call(kGoldenTranscript, model_path_, false, false, true, settings_.reader());
  EXPECT_EQ(only_tone.facts, std::nullopt);
  EXPECT_EQ(only_tone.score, std::nullopt);
  EXPECT_EQ(only_tone.tone, std::optional<std::string>(kSteps[2].good_result));
  ASSERT_EQ(local_requests().size(), 1u) << "no facts or score request";

  auto all = reanalyze_call(kGoldenTranscript, model_path_, true, true, true, settings_.reader());
  EXPECT_EQ(all.facts, std::optional<std::string>(kSteps[0].good_result));
  EXPECT_EQ(all.score, std::optional<std::string>(kSteps[1].good_result));
  EXPECT_EQ(all.tone, std::optional<std::string>(kSteps[2].good_result));
  // The log still holds the tone request of the first call at index 0, so the second call's
  // requests are 1 to 3, in the order facts, score, tone.
  auto sent = local_requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1]["body"].get<std::string>(), golden("facts_request.json"));
  EXPECT_EQ(sent[2]["body"].get<std::string>(), golden("score_request.json"));
  EXPECT_EQ(sent[3]["body"].get<std::string>(), golden("tone_request.json"));
  EXPECT_TRUE(progress_.seen().empty()) << "no stage announcements of its own";
  EXPECT_EQ(standin_starts(server_).size(), 1u) << "one resident server for all steps";

  settings_.values["resident_servers"] = "0";
  auto none = reanalyze_call(kGoldenTranscript, model_path_, true, true, true, settings_.reader());
  EXPECT_FALSE(none.facts || none.score || none.tone);
}

// A step whose request fails must not kill the server under a request of
// another caller (here a search) that is still running on it.
TEST_F(ReanalysisTest, FailingStepWaitsForAnotherCallersRequest) {
  // The search's answer is held back for 1500 ms while the score request gets its 500 without a
  // delay, so the failure arrives with the search still waiting.
  set_standin_control(server_,
                      {{"rules",
                        {{{"prompt_contains", "질문:"}, {"delay_ms", 1500}, {"content", R"({"has_todos":true})"}},
                         {{"prompt_contains", "채점하십시오"}, {"status", 500}}}}});
  ASSERT_TRUE(engines::ensure_llama_server("gemma.gguf", settings_.reader()).ok());
  // Starts as an error so that a search that never ran can't pass. The thread writes it, so it may
  // be read only after join.
  Result<analysis::SearchSpec> spec = err("not run");
  std::thread search([&] { spec = ask_search_spec("할 일 남은 통화", model_path_, settings_.reader()); });
  // Let the search's request reach the server before the score request fails.
  for (int i = 0; i < 100 && local_requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(score_call(kGoldenTranscript, model_path_, settings_.reader()), std::nullopt);
  search.join();
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_TRUE(spec->has_todos);
  EXPECT_EQ(progress_.seen(),
            (std::vector<Progress>{{"score", "상주 서버 실패, 이번 통화는 건너뜀: llama-server HTTP 500"}}));
  EXPECT_FALSE(local_server_running()) << "stopped once the search was answered";
  // A single start shows that the search was answered by the first server, not by a restarted one.
  EXPECT_EQ(standin_starts(server_).size(), 1u);
}

}  // namespace
}  // namespace qedrin::pipeline
