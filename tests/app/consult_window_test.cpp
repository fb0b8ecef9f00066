/*
 * Checks how a phone number, a name and a sequence number become the label, title and address of a
 * consultation window, first on the pure functions and then through the dispatcher. The command
 * tests pass a fake window host with the request, so what the command opened can be read back from
 * it. The sequence number comes from the shared counter CONSULT_SEQ, and the tests pin down which
 * outcomes use one up.
 */
#include "app/consult_window.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/reply_probe.h"

namespace qedrin::app {
namespace {

using testing::ReplyProbe;
using testing::request;
using testing::show;

const std::string kName = "김민수";  // three syllables, nine UTF-8 bytes
const std::string kNameEscaped = "%EA%B9%80%EB%AF%BC%EC%88%98";

TEST(ConsultWindowSpec, LabelTitleAndAddress) {
  struct Case {
    std::optional<std::string> phone, name;
    std::uint64_t seq;
    std::string label, title, url;
  };
  // The label is built from the sanitised number, or from the name if there is no number, followed
  // by the sequence number. So "010 1234" with 3 gives consult-0101234-3, while the address keeps
  // the space as %20. An absent value leaves its key out of the address; an empty one keeps the
  // key with nothing after it.
  const Case cases[] = {
      {"010-1234-5678", kName, 0, "consult-01012345678-0", "상담 — " + kName,
       "index.html?consult=1&seq=0&phone=010-1234-5678&name=" + kNameEscaped},
      // The label prefers the number, the title the name.
      {"010 1234", "Kim", 3, "consult-0101234-3", "상담 — Kim", "index.html?consult=1&seq=3&phone=010%201234&name=Kim"},
      {std::nullopt, kName, 7, "consult-x-7", "상담 — " + kName, "index.html?consult=1&seq=7&name=" + kNameEscaped},
      {std::nullopt, "Lee J.", 8, "consult-LeeJ-8", "상담 — Lee J.", "index.html?consult=1&seq=8&name=Lee%20J."},
      {std::nullopt, std::nullopt, 12, "consult-unknown-12", "상담 — 발신표시제한", "index.html?consult=1&seq=12"},
      // An empty text is present.
      {"", kName, 1, "consult-x-1", "상담 — " + kName, "index.html?consult=1&seq=1&phone=&name=" + kNameEscaped},
      {"", std::nullopt, 2, "consult-x-2", "상담 — ", "index.html?consult=1&seq=2&phone="},
      {std::nullopt, "", 4, "consult-x-4", "상담 — ", "index.html?consult=1&seq=4&name="},
      // Nothing is trimmed.
      {" +82 10/77 ", std::nullopt, 5, "consult-821077-5", "상담 —  +82 10/77 ",
       "index.html?consult=1&seq=5&phone=%20%2B82%2010%2F77%20"},
  };
  for (const auto& c : cases) {
    auto spec = consultation_window_spec(c.phone, c.name, c.seq);
    EXPECT_EQ(spec.label, c.label);
    EXPECT_EQ(spec.title, c.title);
    EXPECT_EQ(spec.url, c.url);
    // The size and its minimum are the same for each caller, whatever the number or name.
    EXPECT_EQ(spec.width, 620);
    EXPECT_EQ(spec.height, 780);
    EXPECT_EQ(spec.min_width, 480);
    EXPECT_EQ(spec.min_height, 560);
  }
}

TEST(ConsultWindowSpec, EncodingAndSanitising) {
  EXPECT_EQ(percent_encode_query("a-b.c_d~e f+g/h&i=j%"), "a-b.c_d~e%20f%2Bg%2Fh%26i%3Dj%25");
  // The length is passed because the text starts with a zero byte; built from the bare literal,
  // the string would be empty.
  EXPECT_EQ(percent_encode_query(std::string("\x00\x7f\xff", 3)), "%00%7F%FF");
  EXPECT_EQ(percent_encode_query(""), "");
  EXPECT_EQ(sanitize_label_part("010-1234-5678"), "01012345678");
  // Only ASCII letters and digits remain: the Hangul, spaces, brackets and # go, leaving VIP and
  // 1.
  EXPECT_EQ(sanitize_label_part("홍길동 (VIP) #1"), "VIP1");
  // A part with nothing left becomes x, so the label never has an empty middle.
  EXPECT_EQ(sanitize_label_part("--"), "x");
  EXPECT_EQ(sanitize_label_part(""), "x");
}

// Records each opened window, or refuses when fail is set. The lock is there because commands may
// call in from a runtime thread while the test runs on its own.
class FakeWindows : public WindowHost {
 public:
  Status open_window(const WindowSpec& spec) override {
    std::lock_guard lock(mutex);
    if (fail) return err("창 생성 거부");
    opened.push_back(spec);
    return ok_status();
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex);
    // Labels that resemble a consultation window but lack the "consult-" prefix, so that counting
    // by a looser match would give more than expected.
    std::vector<std::string> labels{"main", "consult", "consult_x"};
    for (const auto& s : opened) labels.push_back(s.label);
    return labels;
  }
  mutable std::mutex mutex;
  std::vector<WindowSpec> opened;
  bool fail = false;
};

// Sends one command as if from the main window and blocks until its reply is in. Because of that
// wait, the tests can read opened or set fail between commands without taking the lock.
std::string dispatch_and_wait(const std::shared_ptr<FakeWindows>& windows, const char* name, const char* json) {
  auto req = request(name, json);
  req.window_label = "main";
  req.windows = windows;
  ReplyProbe probe;
  EXPECT_TRUE(dispatch_command(std::move(req), probe.fn()));
  EXPECT_TRUE(probe.wait_for(1));
  return show(probe.only());
}

TEST(ConsultWindowCommands, OpenCountAndFailures) {
  auto windows = std::make_shared<FakeWindows>();
  EXPECT_EQ(dispatch_and_wait(windows, "count_consultation_windows", "{}"), "ok: 0");

  // The counter belongs to the process and other tests may have moved it, so expectations are
  // relative to its value here.
  const std::uint64_t first = CONSULT_SEQ.load();
  const char* same_caller = R"({"phone": "010-1234-5678", "contactName": null})";
  EXPECT_EQ(dispatch_and_wait(windows, "open_consultation_window", same_caller), "ok: null");
  EXPECT_EQ(dispatch_and_wait(windows, "open_consultation_window", same_caller), "ok: null");
  ASSERT_EQ(windows->opened.size(), 2u);
  // The same caller twice gives two windows, and only the sequence number keeps their labels
  // apart.
  EXPECT_EQ(windows->opened[0].label, "consult-01012345678-" + std::to_string(first));
  EXPECT_EQ(windows->opened[1].label, "consult-01012345678-" + std::to_string(first + 1));
  EXPECT_EQ(windows->opened[0].title, "상담 — 010-1234-5678");
  // "main", "consult" and "consult_x" are not consultation windows.
  EXPECT_EQ(dispatch_and_wait(windows, "count_consultation_windows", R"({"ignored": 1})"), "ok: 2");

  // An argument error answers from the task and takes no number.
  EXPECT_EQ(dispatch_and_wait(windows, "open_consultation_window", R"({"phone": 5})"),
            "error: invalid args `phone` for command `open_consultation_window`: invalid type: integer `5`, expected "
            "a string");
  EXPECT_EQ(CONSULT_SEQ.load(), first + 2);

  // A window the shell cannot create has used its number.
  windows->fail = true;
  // Both arguments are optional, so an empty object gets as far as the host, whose refusal is
  // wrapped in the command's own message.
  EXPECT_EQ(dispatch_and_wait(windows, "open_consultation_window", "{}"), "error: 상담창 열기 실패: 창 생성 거부");
  EXPECT_EQ(CONSULT_SEQ.load(), first + 3);
  EXPECT_EQ(windows->opened.size(), 2u);
}

}  // namespace
}  // namespace qedrin::app
