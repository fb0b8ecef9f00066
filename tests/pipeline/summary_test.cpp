#include "pipeline/summary.h"

#include <chrono>
#include <optional>
#include <thread>

#include "engines/engine_run.h"
#include "pipeline/llm_fixture.h"

namespace qedrin::pipeline {
namespace {

using namespace test;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

Progress summarize(std::string text) { return {"summarize", std::move(text)}; }

class SummaryTest : public LlmTest {
 protected:
  Result<std::string> run(std::string_view transcript = kGoldenTranscript, std::string_view model = "gemma.gguf") {
    return summarize_call(transcript, model, settings_.reader());
  }
  // The log holds the request body as a string, so it is parsed a second time here. Requests pile
  // up over a test, so later prompts follow those of earlier runs.
  std::vector<std::string> prompts_sent() {
    std::vector<std::string> out;
    for (const auto& r : local_requests()) out.push_back(nlohmann::json::parse(r["body"].get<std::string>())["prompt"]);
    return out;
  }
};

TEST_F(SummaryTest, ResidentRequestsAreTheGoldenBodies) {
  // The answer is cut at the end marker and then trimmed, which removes the tail after it and the
  // blanks at the front.
  set_standin_control(server_, {{"content", "  【문의 유형】 견적문의\n요약 [end of text] 꼬리 "}});
  auto summary = run();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(*summary, "【문의 유형】 견적문의\n요약");
  auto sent = local_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"].get<std::string>(), golden("summary_final_request.json"));

  auto part = summarize_chunk(kGoldenTranscript, model_path_, false, settings_.reader());
  ASSERT_TRUE(part.ok()) << part.error();
  sent = local_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["body"].get<std::string>(), golden("summary_part_request.json"));
  EXPECT_TRUE(progress_.seen().empty());
  EXPECT_TRUE(standin_starts(completion_).empty());
}

TEST_F(SummaryTest, PartsOfFourThousandCharacters) {
  set_standin_control(server_, {{"contents", {"첫째 요약", "둘째 요약", "최종 요약"}}});
  const std::string exact = repeat("가", 4000);  // 12000 bytes: the limit counts characters
  ASSERT_TRUE(run(exact).ok());
  EXPECT_EQ(prompts_sent(), std::vector<std::string>{build_summary_prompt(exact, true)});
  EXPECT_TRUE(progress_.seen().empty());

  // Ends the first server so that the next run starts a new one, whose list of answers begins at
  // the top again.
  engines::stop_resident_servers();
  set_standin_control(server_, {{"contents", {"첫째 요약", "둘째 요약", "최종 요약"}}});
  const std::string longer = exact + "나";
  auto summary = run(longer);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(*summary, "최종 요약");
  auto prompts = prompts_sent();
  // One request from the first run, two for the parts and one for the merge. The merge prompt
  // holds the numbered part summaries, not the transcript, and is the one built as final.
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(prompts[1], build_summary_prompt(exact, false));
  EXPECT_EQ(prompts[2], build_summary_prompt("나", false));
  EXPECT_EQ(prompts[3], build_summary_prompt("[1부] 첫째 요약\n[2부] 둘째 요약", true));
  EXPECT_EQ(progress_.seen(),
            (std::vector<Progress>{summarize("긴 통화 요약 1부 처리 중…"), summarize("긴 통화 요약 2부 처리 중…")}));
}

TEST_F(SummaryTest, RemoteServerFirst) {
  start_remote({{"content", "원격 요약[end of text]남은 글"}});
  auto summary = run();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(*summary, "원격 요약");
  const std::string base = engines::local_base_address(remote_->port());
  EXPECT_EQ(progress_.seen(), std::vector<Progress>{summarize("원격 서버에 요약 요청: " + base)});
  auto sent = remote_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "/completion");
  EXPECT_EQ(sent[0]["body"].get<std::string>(), golden("summary_final_request.json"));
  EXPECT_TRUE(standin_starts(server_).empty());
}

// Each route that fails hands over to the next, with what the user is told.
TEST_F(SummaryTest, RouteFallbacks) {
  struct Row {
    const char* what;
    // Runs after `reset_engines` and the default command-line answer, so a row can override
    // either. Settings and files changed in one row must not leak into the next.
    std::function<void()> arrange;
    std::vector<std::string> told;  // beginnings of the messages, in order
    const char* summary;
    std::size_t server_starts;
    std::size_t cli_runs;
  };
  const Row rows[] = {
      {"remote blank, resident answers",
       [&] {
         // Nothing is left after the cut and the trim, and a blank answer counts as a failed route
         // even though the request itself succeeded.
         start_remote({{"content", " [end of text]"}});
         set_standin_control(server_, {{"content", "상주 요약"}});
       },
       {"원격 서버에 요약 요청: ", "원격 서버가 빈 요약 반환 → 로컬로 전환"},
       "상주 요약",
       1,
       0},
      {"remote down, resident fails, command line answers",
       [&] {
         dead_remote();
         set_standin_control(server_, {{"status", 500}});
       },
       {"원격 서버에 요약 요청: ", "원격 서버 실패, 로컬로 전환: llama-server 요청 실패: ",
        "상주 서버 실패, CLI 로 전환: llama-server HTTP 500"},
       "명령줄 요약",
       1,
       1},
      {"resident blank goes to the command line silently",
       [&] {
         set_standin_control(server_, {{"content", "\n[end of text]"}});
       },
       {},
       "명령줄 요약",
       1,
       1},
      {"resident servers off", [&] { settings_.values["resident_servers"] = "0"; }, {}, "명령줄 요약", 0, 1},
      {"no llama-server", [&] { fs::remove(server_); }, {}, "명령줄 요약", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_engines();
    // Set for all rows, so an unwanted fall to the command line would show as a wrong summary as
    // well as a wrong count.
    set_standin_control(completion_, {{"content", "명령줄 요약"}});
    row.arrange();
    progress_.clear();
    auto summary = run();
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(*summary, row.summary);
    auto told = progress_.seen();
    ASSERT_EQ(told.size(), row.told.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].stage, "summarize");
      // `rfind` from position 0 is a test for the beginning; the rest of a message may hold an
      // address or error text that varies.
      EXPECT_EQ(told[i].message.rfind(row.told[i], 0), 0u) << told[i];
    }
    EXPECT_EQ(standin_starts(server_).size(), row.server_starts);
    EXPECT_EQ(standin_starts(completion_).size(), row.cli_runs);
  }
}

// A cancel that ends the server in its start is the end of the call: loading
// the model again in the command-line engine made the cancel the longest way.
TEST_F(SummaryTest, ACancelWhileTheServerStartsEndsTheCallThere) {
  set_standin_control(server_, {{"never_ready", true}});
  set_standin_control(completion_, {{"content", "명령줄 요약"}});
  std::optional<Result<std::string>> summary;
  std::thread job([&] { summary = run(); });
  // A `/health` request shows that the server is in its start phase, where the cancel has to land.
  // The wait is at most 250 × 20 ms = 5 s.
  for (int i = 0; i < 250 && requests_to(server_, "/health").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(requests_to(server_, "/health").empty());
  engines::cancel_call();
  job.join();
  // Read without a lock, because the thread that wrote it has been joined.
  ASSERT_TRUE(summary && !summary->ok());
  EXPECT_EQ(summary->error().rfind("llama-server 준비 실패: ", 0), 0u) << summary->error();
  EXPECT_TRUE(standin_starts(completion_).empty()) << "the command-line engine was started after the cancel";
  for (const auto& p : progress_.seen()) EXPECT_EQ(p.message.find("CLI 로 전환"), std::string::npos) << p.message;
}

TEST_F(SummaryTest, CommandLineRun) {
  settings_.values["resident_servers"] = "0";
  set_standin_control(completion_, {{"content", "요약 결과"}});
  auto summary = run();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(*summary, "요약 결과");
  auto starts = standin_starts(completion_);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0],
            (std::vector<std::string>{"-m", model_path_.string(), "-p", build_summary_prompt(kGoldenTranscript, true),
                                      "-c", "8192", "-n", "512", "-ngl", "99", "-no-cnv", "-t", "3"}));

  // A failed part fails the whole summary with its message.
  set_standin_control(completion_, {{"exit_code", 3}, {"stderr", "ggml: out of memory\n"}});
  // 4001 characters make two parts. The first one fails, so the log shows two starts: the
  // successful run above and this one, with none for the second part.
  auto failed = run(repeat("a", 4001));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "요약 생성 실패 (code 3): ggml: out of memory | llama_model_loader: loaded meta data");
  EXPECT_EQ(standin_starts(completion_).size(), 2u) << "no further part after a failure";

  // Takes the programs away step by step to show the search order: `llama-completion` in the
  // runtime folder, then `llama-cli` there, then the search path. The error about a missing
  // installation comes when none of them is found.
  fs::remove(completion_);
  auto fallback = qedrin::testing::place_standin(runtime_.path(), "llama", "llama-completion", "llama-cli");
  set_standin_control(fallback, {{"content", "대체 프로그램"}});
  EXPECT_EQ(run().value_or(""), "대체 프로그램");
  fs::remove(fallback);
  qedrin::testing::SearchPath path(runtime_.path() / "path");
  EXPECT_EQ(run().error(), "llama.cpp 가 설치되지 않았습니다");
  auto on_path = path.standin("llama-completion");
  set_standin_control(on_path, {{"content", "PATH 의 엔진"}});
  EXPECT_EQ(run().value_or(""), "PATH 의 엔진");
}

TEST_F(SummaryTest, MissingModelAndTheProfilesModel) {
  auto missing = run(kGoldenTranscript, "없는모델.gguf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "요약 모델이 없습니다(없는모델.gguf) — 설정에서 다시 다운로드하세요");
  EXPECT_TRUE(standin_starts(server_).empty());
  EXPECT_TRUE(standin_starts(completion_).empty());

  // A model named with a NUL would start the engine on the name cut there.
  runtime_.write_file("models/gemma.gguf", "g");
  // The length 17 is 10 for `gemma.gguf`, 1 for the NUL and 6 for `.other`; without it the string
  // would stop at the NUL. The file `gemma.gguf` exists, so a name cut there would find a model
  // and hide the mistake.
  auto cut = run(kGoldenTranscript, std::string("gemma.gguf\0.other", 17));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "경로에 쓸 수 없는 NUL 문자가 들어 있습니다");
  EXPECT_TRUE(standin_starts(server_).empty());
  EXPECT_TRUE(standin_starts(completion_).empty());

  // No model named: the profile's summary model.
  EXPECT_EQ(run(kGoldenTranscript, "").error(),
            "요약 모델이 없습니다(" + std::string(kProfileSummaryModel) + ") — 설정에서 다시 다운로드하세요");
  runtime_.write_file("models/" + std::string(kProfileSummaryModel), "g");
  ASSERT_TRUE(run(kGoldenTranscript, "").ok());
  ASSERT_EQ(standin_starts(server_).size(), 1u);
  EXPECT_EQ(standin_starts(server_)[0][1], (runtime_.path() / "models" / std::string(kProfileSummaryModel)).string());
}

// Exit 0 is a success even with empty text. Exit 130 counts as one when some text remains after
// cutting, with or without the signal, so an interrupted answer is kept. Exit 1 fails despite its
// text, and the message then joins the lines of standard error with ` | `.
TEST(SummaryCli, OutputCuttingAndExitRule) {
  struct Case {
    const char* what;
    std::string out;
    int code;
    int signal;
    std::optional<std::string> text;  // nothing: the failure below
  };
  // The echo has an `<end_of_turn>` of its own, so the last model turn must be taken before the
  // text is cut at an end marker. Cutting first would stop inside the echoed question and lose the
  // answer.
  const std::string echo = "<start_of_turn>user\n질문<end_of_turn>\n<start_of_turn>model\n";
  const Case cases[] = {
      {"echoed prompt", echo + "\n\n답입니다 [end of text]\n", 0, 0, "답입니다"},
      {"last model turn counts", "<start_of_turn>model\n옛 답\n" + echo + "새 답<end_of_turn>뒤", 0, 0, "새 답"},
      {"no markers", "  그냥 글  \n", 0, 0, "그냥 글"},
      {"end of text before end of turn", "가[end of text]나<end_of_turn>", 0, 0, "가"},
      {"empty output, exit 0", "", 0, 0, ""},
      {"exit 130 with text", echo + "끊긴 답", 130, 0, "끊긴 답"},
      {"killed by SIGINT with text", echo + "끊긴 답", 130, 2, "끊긴 답"},
      {"exit 130 without text", echo + "[end of text]", 130, 0, std::nullopt},
      {"exit 1 with text", echo + "답", 1, 0, std::nullopt},
      {"invalid bytes", "\xff답", 0, 0, "\xEF\xBF\xBD답"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engines::EngineRun run{c.out, "load ok\nerror: stopped\n", {c.code, c.signal}};
    auto r = judge_cli_run(run);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "요약 생성 실패 (code " + std::to_string(c.code) + "): load ok | error: stopped");
    }
  }
}

// AS goes before the other kinds, so `견적문의(AS 포함)` is `as` and not `quote`, and it is matched with
// its capitals: `as문의` gives nothing. The value may stand on the line after the heading, but text
// under another heading does not count.
TEST(SummaryReaders, Category) {
  struct Case {
    const char* summary;
    std::optional<std::string> category;
  };
  const Case cases[] = {
      {"【문의 유형】 AS문의", "as"},
      {"【문의 유형】\n견적문의\n【한줄 요약】 예약 문의", "quote"},
      {"【문의 유형】 견적문의(AS 포함)", "as"},
      {"【문의유형】 구매문의", "purchase"},
      {"【문의 유형】 에이에스", "as"},
      {"【문의 유형】\r\n예약문의\r\n", "reservation"},
      {"【문의 유형】 재고 확인", "purchase"},
      {"【문의 유형】 매장문의", "store"},
      {"【문의 유형】 기타", "etc"},
      {"앞줄\n【문의 유형】 as문의", std::nullopt},
      {"【문의 유형】 알 수 없음", std::nullopt},
      {"【한줄 요약】 견적 문의", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(summary_category(c.summary), c.category) << c.summary;
}

TEST(SummaryReaders, OneLine) {
  struct Case {
    const char* summary;
    std::optional<std::string> line;
  };
  // Leading dashes and parentheses that wrap the whole line are stripped, in layers if needed: `--
  // ((배송 일정 확인))` becomes `배송 일정 확인`. A line left empty, such as `- ()`, gives way to the next
  // one, while a new heading ends the search. `(배송)(일정)` stays whole because its first parenthesis
  // closes before the end.
  const Case cases[] = {
      {"【한줄 요약】 노트북 수리 견적 문의", "노트북 수리 견적 문의"},
      {"【한줄 요약】\n\n- (노트북 수리 견적 문의)", "노트북 수리 견적 문의"},
      {"【한줄 요약】\n【고객 정보】\n이름: 김", std::nullopt},
      {"【문의 유형】 AS문의\n【한 줄 요약】\r\n  -- ((배송 일정 확인))  \n다음 줄", "배송 일정 확인"},
      {"【한줄 요약】\n- ()\n실제 요약", "실제 요약"},
      // A closing parenthesis that belongs to one inside the line stays.
      {"【한줄 요약】\n- 노트북 액정 케이블 교체 승인(12만 원)", "노트북 액정 케이블 교체 승인(12만 원)"},
      {"【한줄 요약】\n- (액정 교체 승인(12만 원))", "액정 교체 승인(12만 원)"},
      {"【한줄 요약】\n(견적(부품) 문의) 후 재방문", "(견적(부품) 문의) 후 재방문"},
      {"【한줄 요약】\n- (배송 일정 확인", "배송 일정 확인"},
      {"【한줄 요약】\n- 배송 일정 확인)", "배송 일정 확인"},
      {"【한줄 요약】\n- (배송)(일정)", "(배송)(일정)"},
      {"  한줄 요약:\n첫 줄", "첫 줄"},
      {"요약 없음", std::nullopt},
      {"【한줄 요약】", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(summary_one_line(c.summary), c.line) << c.summary;
}

}  // namespace
}  // namespace qedrin::pipeline
