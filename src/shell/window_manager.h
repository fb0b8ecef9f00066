#pragma once
// Windows of the application in our layer. Headless: nothing is opened by the
// program (tests, servers). Browser: the main window is a tab of the default
// browser, and a consultation window is a popup that the page which asked for
// it opens inside the user's click and navigates when told. Native: real
// windows of the desktop, made by a `NativeWindows`.
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/window_host.h"
#include "shell/server.h"

namespace qedrin::shell {

enum class WindowMode { headless, browser, native };

// The desktop windows of native mode; every call is safe from any thread.
class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  virtual Status open_window(const app::WindowSpec& spec) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
};

class WindowManager : public std::enable_shared_from_this<WindowManager> {
 public:
  explicit WindowManager(WindowMode mode) : mode_(mode) {}

  void attach(PageChannel* pages);
  void attach_native(NativeWindows* native);
  WindowMode mode() const { return mode_; }

  // The application handle for commands sent from one page.
  std::shared_ptr<app::WindowHost> for_page(std::uint64_t page_id);

  // Native: a new window. Otherwise tells page `page_id` to navigate its
  // waiting popup: {window: {label, url, title, width, height}}.
  Status open_from(std::uint64_t page_id, const app::WindowSpec& spec);
  // Native: one label per open window; otherwise one per connected page.
  std::vector<std::string> window_labels() const;

 private:
  WindowMode mode_;
  mutable std::mutex mu_;
  PageChannel* pages_ = nullptr;
  NativeWindows* native_ = nullptr;
};

}  // namespace qedrin::shell
