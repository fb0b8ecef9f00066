/*
 * Filters and shortens engine error output, and reads settings into the thread count handed to
 * engines. The text half drops banner lines and keeps a short tail for messages. The settings half
 * treats a missing, failed or malformed value as absent, so a thread count always comes out.
 */
#include "engines/engine_text.h"

#include <sched.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/utf8.h"

namespace qedrin::engines {

namespace {
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The last n code points of s.
std::string last_chars(std::string_view s, std::size_t n) {
  // Counts code points rather than bytes, so the cut cannot split a character: for "abcde" and 2,
  // the first 3 are measured off and "de" remains.
  std::size_t count = char_count(s);
  if (count <= n) return std::string(s);
  std::string_view head = cut_chars(s, count - n);
  return std::string(s.substr(head.size()));
}
}  // namespace

bool is_ffmpeg_banner_line(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty()) return true;
  if (contains(t, "--enable-") || contains(t, "--disable-")) return true;
  if (starts_with(t, "ffmpeg version") || starts_with(t, "built with") || starts_with(t, "configuration:")) return true;
  // Both marks are needed, so an error line that merely starts with "lib" is kept.
  return starts_with(t, "lib") && contains(t, " / ");
}

std::string stderr_tail(std::string_view bytes) {
  // The collected lines are views into this string, so it must outlive them.
  const std::string text = decode_utf8_lossy(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  for (;;) {
    auto lf = rest.find('\n');
    std::string_view piece = trim(rest.substr(0, lf));
    if (!piece.empty() && !is_ffmpeg_banner_line(piece)) lines.push_back(piece);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  std::string joined;
  // With 6 lines kept, joining starts at index 2 and takes the last four.
  std::size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += lines[i];
  }
  if (!joined.empty()) return last_chars(joined, 600);
  return last_chars(trim(text), 300);
}

std::optional<unsigned long long> parse_unsigned_decimal(std::string_view text, unsigned long long max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v never passes max: with max 255 and v 25, a 5 is accepted (250
    // / 10 = 25) but a 6 is not (249 / 10 = 24). Needs max to be at least 9, or max - d could
    // wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::size_t cpu_threads_from(const Result<std::optional<std::string>>& setting, std::optional<std::size_t> processors) {
  if (setting.ok() && setting->has_value()) {
    auto v = parse_unsigned_decimal(trim(**setting), SIZE_MAX);
    if (v && *v > 0) return static_cast<std::size_t>(*v);
  }
  if (!processors || *processors == 0) return 2;
  // Leaves two processors free where it can: 8 gives 6, 4 gives 2, and 3 or fewer give 1.
  return *processors > 3 ? *processors - 2 : 1;
}

std::optional<std::string> setting_value(const SettingReader& read, std::string_view key) {
  // Calling an empty std::function would throw.
  if (!read) return std::nullopt;
  auto v = read(key);
  if (!v.ok() || !v.value()) return std::nullopt;
  return std::move(**v);
}

std::size_t cpu_threads_setting(const SettingReader& read) {
  Result<std::optional<std::string>> value =
      read ? read("cpu_threads") : Result<std::optional<std::string>>(std::nullopt);
  std::optional<std::size_t> n;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has. If that call fails, hardware_concurrency is asked; its 0 means unknown and leaves
  // n empty.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    n = static_cast<std::size_t>(CPU_COUNT(&set));
  else if (unsigned hc = std::thread::hardware_concurrency())
    n = hc;
  return cpu_threads_from(value, n);
}

}  // namespace qedrin::engines
