// Builds without GTK and WebKitGTK: no native windows.
#include "shell/native/native_ui.h"

namespace qedrin::shell {

// Empty but complete: the destructor below deletes it through unique_ptr, which needs the full
// type.
struct NativeUi::Impl {};

bool native_windows_built() { return false; }

// Fails whatever the options are, so callers get a message instead of an object.
Result<std::unique_ptr<NativeUi>> NativeUi::create(NativeUiOptions) {
  return err("이 프로그램은 창 모드 없이 빌드되었습니다 (--browser로 실행하세요)");
}

NativeUi::NativeUi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeUi::~NativeUi() = default;
void NativeUi::open_main(const std::string&, const std::string&) {}
void NativeUi::run() {}
void NativeUi::quit() {}
void NativeUi::present_main() {}
void NativeUi::pick(const std::string&, const nlohmann::ordered_json&,
                    std::function<void(nlohmann::ordered_json)> done) {
  // Answers at once, on the caller's thread, with the null that stands for a cancelled choice.
  done(nullptr);
}
Status NativeUi::open_window(const app::WindowSpec&) { return err("창 모드가 없습니다"); }
std::vector<std::string> NativeUi::window_labels() const { return {}; }

}  // namespace qedrin::shell
