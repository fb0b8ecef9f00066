/*
 * Opens windows and lists their labels by one of two routes: native mode uses the attached
 * NativeWindows, while the other modes ask a page to open the window through a JSON message. Both
 * targets are plain pointers set under the mutex after construction, so either may still be null
 * when a call arrives.
 */
#include "shell/window_manager.h"

namespace qedrin::shell {

namespace {

// Ties one page's id to the shared manager, so a window request goes back to the page that made
// it. The shared pointer keeps the manager alive as long as this host.
class PageWindows : public app::WindowHost {
 public:
  PageWindows(std::shared_ptr<WindowManager> manager, std::uint64_t page_id)
      : manager_(std::move(manager)), page_id_(page_id) {}
  Status open_window(const app::WindowSpec& spec) override { return manager_->open_from(page_id_, spec); }
  std::vector<std::string> window_labels() const override { return manager_->window_labels(); }

 private:
  std::shared_ptr<WindowManager> manager_;
  std::uint64_t page_id_;
};

}  // namespace

void WindowManager::attach(PageChannel* pages) {
  std::lock_guard lock(mu_);
  pages_ = pages;
}

void WindowManager::attach_native(NativeWindows* native) {
  std::lock_guard lock(mu_);
  native_ = native;
}

std::shared_ptr<app::WindowHost> WindowManager::for_page(std::uint64_t page_id) {
  // shared_from_this needs the manager to be owned by a shared_ptr already; one on the stack would
  // throw here.
  return std::make_shared<PageWindows>(shared_from_this(), page_id);
}

Status WindowManager::open_from(std::uint64_t page_id, const app::WindowSpec& spec) {
  PageChannel* pages = nullptr;
  NativeWindows* native = nullptr;
  {
    // Only the pointers are copied under the lock. The calls below run without it, so a slow
    // window or page does not block other callers.
    std::lock_guard lock(mu_);
    pages = pages_;
    native = native_;
  }
  if (mode_ == WindowMode::native) {
    if (!native) return err("창을 만들 화면이 아직 준비되지 않았습니다");
    return native->open_window(spec);
  }
  const nlohmann::ordered_json message = {{"window",
                                           {{"label", spec.label},
                                            {"url", spec.url},
                                            {"title", spec.title},
                                            {"width", spec.width},
                                            {"height", spec.height},
                                            {"minWidth", spec.min_width},
                                            {"minHeight", spec.min_height}}}};
  // No channel and an unreachable page both count as undelivered.
  const bool delivered = pages && pages->send_to_page(page_id, message);
  // Headless opens nothing by itself: with no page to ask, there is no window.
  if (!delivered && mode_ == WindowMode::browser) return err("창을 열어 줄 화면이 연결되어 있지 않습니다");
  return ok_status();
}

std::vector<std::string> WindowManager::window_labels() const {
  // Here the lock stays held while the labels are gathered, so the attached object must not wait
  // for a thread that needs this manager.
  std::lock_guard lock(mu_);
  if (mode_ == WindowMode::native) return native_ ? native_->window_labels() : std::vector<std::string>{};
  return pages_ ? pages_->page_labels() : std::vector<std::string>{};
}

}  // namespace qedrin::shell
