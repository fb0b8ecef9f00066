#pragma once
// The windows of the application as the commands see them. The shell
// implements it (headless, browser or native windows).
#include <string>
#include <vector>

#include "core/result.h"

namespace qedrin::app {

struct WindowSpec {
  std::string label;  // "main" or "consult-…"
  std::string title;
  std::string url;  // path and query under the page origin, e.g. "index.html?consult=1&…"
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Status open_window(const WindowSpec& spec) = 0;
  // Labels of the windows (pages) that are open now.
  virtual std::vector<std::string> window_labels() const = 0;
};

}  // namespace qedrin::app
