/*
 * Has a language model summarise a call transcript, and reads single fields back out of the
 * finished summary. A prompt tries a remote server first, then a resident local server, then a
 * one-off llama.cpp run; a failure or an empty answer moves it on, except that a cancel during the
 * resident attempt ends it when that attempt fails. A long transcript is summarised part by part,
 * and the joined results are summarised once more. The field readers search for headings that the
 * final instruction asks for, so the two must change together.
 */
#include "pipeline/summary.h"

#include <vector>

#include <fmt/format.h>

#include "analysis/answer.h"
#include "core/utf8.h"
#include "engines/engine_files.h"
#include "engines/engine_http.h"
#include "engines/engine_run.h"
#include "engines/engine_text.h"
#include "engines/resident.h"
#include "platform/runtime_dir.h"

namespace qedrin::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStage = "summarize";

// Asks for plain sentences without headings, because these answers only become input for the final
// prompt.
constexpr std::string_view kPartInstruction =
    "다음은 고객과의 통화 내용 일부입니다. 계약·전화번호·이해관계·후속조치를 놓치지 말고 한국어로 3~5문장으로 "
    "요약하세요. 통화 내용을 반복하지 말고 요약만 쓰세요.";

// summary_category and summary_one_line look for "문의 유형", "한줄 요약", the bracket "】" and the
// category words in the answer. Rewording them here without changing those functions would leave
// the fields empty.
constexpr std::string_view kFinalInstruction =
    "다음은 PC 판매·수리 매장의 상담원과 고객 간 통화 내용입니다. 아래 형식에 맞춰 비즈니스 관점에서 한국어로 "
    "요약하세요.\n"
    "\n"
    "【문의 유형】은 반드시 다음 중 하나만 쓰세요: AS문의 / 견적문의 / 예약문의 / 구매문의 / 매장문의 / 기타\n"
    "(AS문의=수리·고장·점검, 견적문의=조립PC·업그레이드 견적, 예약문의=방문·출장·픽업 예약, 구매문의=부품·제품 "
    "구매·재고, 매장문의=영업시간·위치·출장중 여부, 그 외=기타)\n"
    "\n"
    "【한줄 요약】은 이 통화가 무슨 통화였는지 한 문장(40자 이내)으로 쓰세요.\n"
    "\n"
    "【고객 정보】는 고객이 통화에서 직접 밝힌 것만 쓰세요(없으면 이 섹션 전체 생략, 추측 금지):\n"
    "이름: / 연락처: / 주소:\n"
    "\n"
    "【핵심 요약】에는 통화에 실제로 나온 내용만, 해당되는 것이 있으면 반드시 포함하세요(3~6개, 짧게):\n"
    "- 계약·주문·결제 관련 사항(금액·품목·조건)\n"
    "- AS문의면 증상·기기 정보·보증 여부, 예약문의면 예약 종류(방문수리/출장/픽업 등)와 희망 일시\n"
    "- 고객과 상담원(회사) 간의 이해관계·요청사항\n"
    "- 다음에 처리해야 할 후속 조치\n"
    "\n"
    "【상세 내용】에는 통화의 전체 흐름을 자연스러운 문장으로 3~5문장 서술하세요.\n"
    "\n"
    "통화 내용을 그대로 반복하지 말고 요약만 작성하세요. 반드시 아래 형식 그대로 쓰세요:\n"
    "\n"
    "【문의 유형】(하나만)\n"
    "\n"
    "【한줄 요약】\n"
    "(한 문장)\n"
    "\n"
    "【고객 정보】\n"
    "이름: (없으면 섹션 생략)\n"
    "\n"
    "【핵심 요약】\n"
    "- (항목)\n"
    "\n"
    "【상세 내용】\n"
    "(문장)";

void progress(std::string_view message) { engines::emit_pipeline_progress(kStage, message); }

std::string_view before(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// A server's answer: the text before the first "[end of text]", trimmed.
std::string server_answer(std::string_view content) { return std::string(trim(before(content, "[end of text]"))); }

// The summary's lines: split at line feeds, a CR before one dropped, no
// empty last line after a final line feed.
std::vector<std::string_view> summary_lines(std::string_view summary) {
  std::vector<std::string_view> out;
  while (!summary.empty()) {
    auto nl = summary.find('\n');
    std::string_view line = summary.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    summary.remove_prefix(nl + 1);
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Where the parenthesis at `at` is matched, or npos: scanning forward from an
// opening one, backward from a closing one.
std::size_t matching_paren(std::string_view s, std::size_t at) {
  const bool forward = s[at] == '(';
  // Counted so that the starting parenthesis adds 1 in either direction: "(a(b)c)" from index 0
  // goes 1, 2, 1, 0 and answers 6. `at` must point at a parenthesis; on another character the
  // depth is 0 at once and `at` itself comes back.
  int depth = 0;
  for (std::size_t i = at; i < s.size(); forward ? ++i : --i) {
    if (s[i] == '(') depth += forward ? 1 : -1;
    if (s[i] == ')') depth += forward ? -1 : 1;
    if (depth == 0) return i;
    if (!forward && i == 0) break;
  }
  return std::string_view::npos;
}

// The template's "(한 줄)" leaves parentheses around the whole line or a stray
// one at an end; a pair inside the line, such as an amount "(12만 원)" at its
// end, is the model's text and stays.
std::string_view without_template_parens(std::string_view line) {
  // Each pass takes off at least one character and trims again, so the loop ends. "((수리 문의)" loses
  // its stray first parenthesis, then the outer pair. "(A) 수리 (B)" stays whole, since its first
  // parenthesis closes before the end.
  for (line = trim(line); !line.empty(); line = trim(line)) {
    const std::size_t end = line.size() - 1;
    const char first = line.front();
    const char last = line.back();
    if (first == ')' || (first == '(' && matching_paren(line, 0) == std::string_view::npos)) {
      line.remove_prefix(1);
    } else if (last == '(' || (last == ')' && matching_paren(line, end) == std::string_view::npos)) {
      line.remove_suffix(1);
    } else if (first == '(' && matching_paren(line, 0) == end) {
      line = line.substr(1, end - 1);
    } else {
      break;
    }
  }
  return line;
}

Result<std::string> cli_route(std::string_view prompt, const fs::path& model_path, const SettingReader& read) {
  const fs::path runtime = platform::resolve_runtime_dir();
  auto program =
      engines::find_program_logged("llama", runtime, engines::kLlamaFolder, engines::kLlamaCompletionProgram);
  if (!program) return err("llama.cpp 가 설치되지 않았습니다");
  engines::EngineCommand cmd{*program, {}, {}};
  // `-no-cnv` turns off llama.cpp's conversation mode, so the program answers the one prompt and
  // exits instead of waiting for input. `-c` is the context size in tokens, which prompt and
  // answer share, and `-n` caps the answer.
  cmd.args = {"-m",
              model_path.string(),
              "-p",
              std::string(prompt),
              "-c",
              "8192",
              "-n",
              "512",
              "-ngl",
              "99",
              "-no-cnv",
              "-t",
              std::to_string(engines::cpu_threads_setting(read))};
  auto run = engines::run_engine_logged(cmd, "llama");
  if (!run.ok()) return err(run.error());
  return judge_cli_run(*run);
}

}  // namespace

std::string build_summary_prompt(std::string_view text, bool final) {
  std::string p = "<start_of_turn>user\n";
  p += final ? kFinalInstruction : kPartInstruction;
  p += "\n\n통화 내용:\n";
  p += text;
  // Closes the user's turn and opens the model's, so the text generated next is the answer itself.
  // cut_cli_answer searches for these same markers.
  p += "<end_of_turn>\n<start_of_turn>model\n";
  return p;
}

std::string cut_cli_answer(std::string_view stdout_bytes) {
  const std::string text = decode_utf8_lossy(stdout_bytes);
  std::string_view rest = text;
  constexpr std::string_view kModelTurn = "<start_of_turn>model";
  // The program's output can repeat the prompt, so the answer is taken from after the last model
  // marker: "…<start_of_turn>model\n요약<end_of_turn>" gives "요약". Without a marker the output is
  // read from its start.
  if (auto at = rest.rfind(kModelTurn); at != std::string_view::npos) rest.remove_prefix(at + kModelTurn.size());
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  rest = before(rest, "<end_of_turn>");
  rest = before(rest, "[end of text]");
  return std::string(trim(rest));
}

Result<std::string> judge_cli_run(const engines::EngineRun& run) {
  std::string text = cut_cli_answer(run.stdout_bytes);
  // A successful exit is accepted even when the answer is empty.
  if (run.status.success()) return text;
  // 130: stopped by an interrupt after it had written its answer.
  if (run.status.code == 130 && !text.empty()) return text;
  return err(fmt::format("요약 생성 실패 (code {}): {}", run.status.code, engines::stderr_tail(run.stderr_bytes)));
}

Result<std::string> summarize_chunk(std::string_view text, const fs::path& model_path, bool final,
                                    const SettingReader& read) {
  const std::string prompt = build_summary_prompt(text, final);

  if (auto remote = engines::remote_url_setting(read, "remote_llama_url")) {
    progress(fmt::format("원격 서버에 요약 요청: {}", remote->address));
    auto answer = engines::llama_complete_text(*remote, prompt, read);
    if (!answer.ok()) {
      progress(analysis::fill_message(kRemoteFailed, answer.error()));
    } else {
      std::string summary = server_answer(*answer);
      if (!summary.empty()) return summary;
      progress("원격 서버가 빈 요약 반환 → 로컬로 전환");
    }
  }

  if (auto model = resident_llama_model(model_path, read)) {
    // Taken before the request, so that a different count afterwards shows that a cancel was asked
    // for while it ran.
    const std::uint64_t cancels = engines::cancels_asked();
    Result<std::string> answer = err("");
    {
      // Held only inside this block, so it is given back before the slot is told to stop below.
      auto lease = engines::lease_llama_server(*model, read);
      answer = lease.ok() ? engines::llama_complete_text(engines::local_base(lease->port), prompt, read)
                          : Result<std::string>(err(lease.error()));
    }  // our request on the server is over
    if (!answer.ok()) {
      engines::stop_server_slot_when_idle(engines::llama_server_slot());
      // Cancelled: the call ends here instead of loading the model again.
      if (engines::cancels_asked() != cancels) return err(answer.error());
      // Reached only after a failure. An empty answer goes on to the command-line run without a
      // message and leaves the server running.
      progress(analysis::fill_message(engines::kResidentToCli, answer.error()));
    } else if (std::string summary = server_answer(*answer); !summary.empty()) {
      return summary;
    }
  }

  return cli_route(prompt, model_path, read);
}

Result<std::string> summarize_call(std::string_view transcript, std::string_view gemma_model,
                                   const SettingReader& read) {
  const std::string model = resolve_summary_model(gemma_model, read);
  auto named = model_file_path(model);
  if (!named.ok()) return err(named.error());
  const fs::path model_path = std::move(*named);
  if (model.empty() || !engines::metadata_readable(model_path))
    return err(fmt::format("요약 모델이 없습니다({}) — 설정에서 다시 다운로드하세요", model));

  // Counted in characters, not bytes: a Hangul syllable takes three bytes in UTF-8, so a byte
  // count would split Korean calls far too early.
  if (char_count(transcript) <= kSummaryPartChars) return summarize_chunk(transcript, model_path, true, read);

  std::string joined;
  std::string_view rest = transcript;
  for (std::size_t n = 1; !rest.empty(); ++n) {
    std::string_view part = cut_chars(rest, kSummaryPartChars);
    // The part is a prefix of `rest`, so its size in bytes is the distance to move on. A
    // transcript two and a half parts long gives "[1부]", "[2부]" and "[3부]", and with the closing
    // pass four requests.
    rest.remove_prefix(part.size());
    progress(fmt::format("긴 통화 요약 {}부 처리 중…", n));
    auto answer = summarize_chunk(part, model_path, false, read);
    // One failed part ends the whole call, so a summary with a gap is never returned.
    if (!answer.ok()) return answer;
    if (n > 1) joined += '\n';
    joined += fmt::format("[{}부] {}", n, *answer);
  }
  return summarize_chunk(joined, model_path, true, read);
}

std::optional<std::string> summary_category(std::string_view summary) {
  const auto lines = summary_lines(summary);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!contains(lines[i], "문의 유형") && !contains(lines[i], "문의유형")) continue;
    joined = std::string(lines[i]);
    // The model may put the category beside the heading or on the line below, so both lines are
    // searched as one. Only the first line with the heading counts.
    if (i + 1 < lines.size()) joined += " " + std::string(lines[i + 1]);
    break;
  }
  if (joined.empty()) return std::nullopt;
  struct Hit {
    std::string_view word;
    std::string_view code;
  };
  static constexpr Hit kHits[] = {
      {"AS", "as"},         {"에이에스", "as"},   {"견적", "quote"}, {"예약", "reservation"},
      {"구매", "purchase"}, {"재고", "purchase"}, {"매장", "store"}, {"기타", "etc"}};
  // Order in the table decides, not order in the text: "예약문의 / 견적문의" gives "quote", because "견적"
  // is tried first.
  for (const Hit& h : kHits)
    if (contains(joined, h.word)) return std::string(h.code);
  return std::nullopt;
}

std::optional<std::string> summary_one_line(std::string_view summary) {
  bool heading = false;
  for (std::string_view raw : summary_lines(summary)) {
    std::string_view line = trim(raw);
    if (!heading) {
      if (!contains(line, "한줄 요약") && !contains(line, "한 줄 요약")) continue;
      constexpr std::string_view kClose = "】";
      if (auto at = line.find(kClose); at != std::string_view::npos) {
        std::string_view after = trim(line.substr(at + kClose.size()));
        if (!after.empty()) return std::string(after);
      }
      heading = true;
      continue;
    }
    if (line.empty()) continue;
    // The next heading came before any usable text, so the section is empty; reading on would
    // return a line of another section.
    if (line.rfind("【", 0) == 0) return std::nullopt;
    while (!line.empty() && line.front() == '-') line.remove_prefix(1);
    line = trim(line);
    line = without_template_parens(line);
    // "- (노트북 고장 문의)" has by now become "노트북 고장 문의". A line with nothing left, such as "-" or
    // "()", is passed over and the next one tried.
    if (!line.empty()) return std::string(line);
  }
  return std::nullopt;
}

}  // namespace qedrin::pipeline
