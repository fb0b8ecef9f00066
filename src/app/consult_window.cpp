/*
 * Describes a consultation window and asks the window host to open it. Opening takes a number from
 * a process-wide counter, combines it with the caller's phone and name into a label, address and
 * title, and turns a host failure into an error text. Counting recognises the windows by the label
 * prefix that the description writes, so both must keep using the same one.
 */
#include "app/consult_window.h"

namespace qedrin::app {

std::atomic<std::uint64_t> CONSULT_SEQ{0};

namespace {
constexpr std::string_view kTitlePrefix = "상담 — ";
constexpr std::string_view kOpenFailed = "상담창 열기 실패: ";
constexpr std::string_view kNoCallerShown = "발신표시제한";
constexpr std::string_view kConsultPrefix = "consult-";

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
}  // namespace

std::string sanitize_label_part(std::string_view text) {
  std::string out;
  // Works byte by byte: "010-12" becomes "01012", while a name written only in Hangul loses every
  // byte and ends up as "x".
  for (unsigned char c : text)
    if (ascii_alnum(c)) out.push_back(static_cast<char>(c));
  if (out.empty()) out = "x";
  return out;
}

WindowSpec consultation_window_spec(const std::optional<std::string>& phone,
                                    const std::optional<std::string>& contact_name, std::uint64_t seq) {
  const std::string seq_text = std::to_string(seq);
  WindowSpec spec;
  // The label prefers the number, the title the name.
  const std::string& label_key = phone ? *phone : contact_name ? *contact_name : std::string("unknown");
  // Phone "010-12" with seq 3 gives "consult-01012-3". The number keeps labels apart when two
  // callers reduce to the same text.
  spec.label = std::string(kConsultPrefix) + sanitize_label_part(label_key) + "-" + seq_text;
  spec.url = "index.html?consult=1&seq=" + seq_text;
  if (phone) spec.url += "&phone=" + percent_encode_query(*phone);
  if (contact_name) spec.url += "&name=" + percent_encode_query(*contact_name);
  spec.title = std::string(kTitlePrefix) + (contact_name ? *contact_name
                                            : phone      ? *phone
                                                         : std::string(kNoCallerShown));
  spec.width = 620;
  spec.height = 780;
  spec.min_width = 480;
  spec.min_height = 560;
  return spec;
}

Status open_consultation_window(WindowHost* windows, const std::optional<std::string>& phone,
                                const std::optional<std::string>& contact_name) {
  // Taken before the host is checked, so a failed attempt still uses up a number and the sequence
  // may have gaps.
  const std::uint64_t seq = CONSULT_SEQ.fetch_add(1);
  const WindowSpec spec = consultation_window_spec(phone, contact_name, seq);
  if (windows == nullptr) return err(std::string(kOpenFailed) + "창을 열 수 있는 화면이 없습니다");
  auto opened = windows->open_window(spec);
  if (!opened.ok()) return err(std::string(kOpenFailed) + opened.error());
  return ok_status();
}

std::uint64_t count_consultation_windows(const WindowHost* windows) {
  if (windows == nullptr) return 0;
  std::uint64_t count = 0;
  for (const auto& label : windows->window_labels())
    if (label.size() >= kConsultPrefix.size() && label.compare(0, kConsultPrefix.size(), kConsultPrefix) == 0) ++count;
  return count;
}

}  // namespace qedrin::app
