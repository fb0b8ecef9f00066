#pragma once
// Native mode: the desktop windows (GTK 3 + WebKitGTK) that show our page.
// The GTK loop runs on the thread that calls run(); every other call may come
// from any thread and is carried over to that loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window_host.h"
#include "core/result.h"
#include "shell/window_manager.h"

namespace qedrin::shell {

// Whether this build has native windows at all.
bool native_windows_built();

struct NativeUiOptions {
  app::WindowSpec main_window;
  std::filesystem::path data_dir;  // website data (local storage) that outlives updates
  std::filesystem::path cache_dir;
  // Web addresses off our origin go to the system's browser instead.
  std::function<Status(const std::string&)> open_outside;
  // The user closed the last window: a consultation window outlives the main
  // one, as the page in it goes on working.
  std::function<void()> on_last_closed;
  // A fresh entry address for a main window opened again (each is used once).
  std::function<std::string()> main_entry;
};

class NativeUi : public NativeWindows {
 public:
  // Fails when no display can be opened.
  static Result<std::unique_ptr<NativeUi>> create(NativeUiOptions options);
  ~NativeUi() override;

  // Creates the main window on `entry_address`, which hands the web view its
  // session and then leads to the page. `origin` ("http://127.0.0.1:PORT") is
  // the only place any window may show.
  void open_main(const std::string& origin, const std::string& entry_address);
  // Runs the loop until quit().
  void run();
  void quit();
  // Brings the main window to the front.
  void present_main();
  // The system's file or folder chooser over the window `window_label`;
  // `done` gets the chosen path (a list when `multiple`), or null.
  void pick(const std::string& window_label, const nlohmann::ordered_json& options,
            std::function<void(nlohmann::ordered_json)> done);

  Status open_window(const app::WindowSpec& spec) override;
  std::vector<std::string> window_labels() const override;

  struct Impl;

 private:
  explicit NativeUi(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qedrin::shell
