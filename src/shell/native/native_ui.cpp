// Native windows: one GTK window with a WebKit web view per page, all in one
// web context whose website data lives in the per-user data folder.
#include "shell/native/native_ui.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status  // Xlib's, not ours

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "core/utf8.h"
#include "shell/dir_listing.h"
#include "shell/gate.h"
#include "shell/native/window_icon.h"

namespace qedrin::shell {

using json = nlohmann::ordered_json;

bool native_windows_built() { return true; }

namespace {

// Runs `fn` on the GTK loop.
void post(std::function<void()> fn) {
  // The function moves to the heap because it runs after post() has returned; the source's destroy
  // notifier frees it, whether it ran or the source was removed first. GLib lets any thread add a
  // source, which is how calls from other threads reach GTK. Default priority puts it ahead of
  // GTK's redraws, which run at a lower one.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// A web process that ends again this soon after a reload is not reloaded by
// itself: a page that ends it on every load would otherwise loop.
constexpr gint64 kReloadAgainAfterUs = 30 * G_USEC_PER_SEC;

constexpr const char* kUnreadableChoice =
    "고른 항목의 이름을 읽을 수 없어 열 수 없습니다 — 이름을 바꾼 뒤 다시 골라 주세요.";

// Wording for the log line only; the text in the message bar is chosen separately in
// on_web_process_ended().
const char* ended_because(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "오류로 끝남";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "메모리 한도 초과";
    default:
      return "종료 요청";
  }
}

// The message bar above a window's page, shown when its web process ended.
struct PageWatch {
  // Borrowed: the view owns this struct through its "qedrin-watch" data, so a reference from here
  // would keep both alive for good.
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* text = nullptr;
  // 0 until the first reload, which is how the first end of a process is told from a repeated one.
  gint64 reloaded_at = 0;  // monotonic
};

// GTK's built-in responses are negative, so a positive number cannot clash with the one the bar's
// close button sends.
constexpr gint kReloadResponse = 1;

}  // namespace

// State shared by all windows. `mu` guards `windows` and `running`, which other threads read; the
// rest has no lock and belongs to the GTK loop, apart from `origin`, which open_window() reads on
// its caller's thread and which therefore has to be set by open_main() beforehand.
struct NativeUi::Impl {
  NativeUiOptions options;
  std::string origin;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  // Null before open_main() and again once the main window is destroyed, while other windows may
  // live on.
  GtkWindow* main = nullptr;
  mutable std::mutex mu;
  std::map<std::string, GtkWindow*> windows;  // by label; touched on the GTK loop, read anywhere
  // Turned off by quit(), so that open_window() refuses at once instead of waiting on a loop that
  // is ending.
  bool running = true;

  // The slash matters: with a bare prefix test, an origin ending in port 80 would also match an
  // address on port 8080.
  bool own_address(std::string_view uri) const { return uri == origin || uri.starts_with(origin + "/"); }

  // An unknown label falls back to the main window. That may be null, in which case the file
  // dialog opens without a parent.
  GtkWindow* window_for(const std::string& label) {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    return it == windows.end() ? main : it->second;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    // A response decision is not a navigation decision, so the cast below would be wrong for it.
    // FALSE leaves it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* impl = static_cast<Impl*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    // Our page stays in its window; new windows come only from the back end.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->own_address(uri)) return FALSE;
    // Reached by navigation away from our origin and by every request for a new window. Web
    // addresses outside the origin go on to open_outside; our own address in a new window, or
    // another scheme, is simply dropped.
    webkit_policy_decision_ignore(decision);
    if (is_web_address(uri) && !impl->own_address(uri) && impl->options.open_outside) {
      if (auto opened = impl->options.open_outside(uri); !opened) g_printerr("%s\n", opened.error().c_str());
    }
    return TRUE;
  }

  // Zoom hot keys (Ctrl with +, -, 0 or the wheel) do nothing.
  static gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer) {
    // TRUE ends the event's handling before the window passes the key to the web view. "=" is
    // listed because on many keyboards it is the plus key without Shift.
    if (!(ev->state & GDK_CONTROL_MASK)) return FALSE;
    switch (ev->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_minus:
      case GDK_KEY_0:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_KP_0:
        return TRUE;
      default:
        return FALSE;
    }
  }
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* ev, gpointer) { return (ev->state & GDK_CONTROL_MASK) != 0; }

  // The page again where it was; the start address's code is spent, so a
  // window still on it goes to the page itself (the session is in the cookie
  // and the page's own storage, which outlive the web process).
  void reload(PageWatch* watch) {
    // Stamped for the bar's button as well as for automatic reloads, so a page that ends soon
    // after a manual reload is not reloaded by itself either.
    watch->reloaded_at = g_get_monotonic_time();
    const char* raw = webkit_web_view_get_uri(watch->view);
    std::string uri = raw ? raw : "";
    if (!own_address(uri) || uri.starts_with(origin + std::string(kStartPath))) uri = origin + "/";
    webkit_web_view_load_uri(watch->view, uri.c_str());
  }

  // Without this the window keeps the dead page's last picture and answers nothing.
  static void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* watch = static_cast<PageWatch*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(watch->bar), "qedrin-impl"));
    // Reloaded at second 100 and ended again at 110, the page gets only the bar, since 10 is below
    // 30; ended at 140, it is loaded again. A first end has no stamp and always reloads.
    const bool again = watch->reloaded_at != 0 && g_get_monotonic_time() - watch->reloaded_at < kReloadAgainAfterUs;
    g_printerr("화면 프로세스가 끝났습니다(%s): %s\n", ended_because(reason),
               again ? "곧바로 다시 끝나 다시 불러오지 않습니다" : "화면을 다시 불러옵니다");
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "화면이 메모리를 너무 많이 써서 멈췄습니다."
                                                                          : "화면이 오류로 멈췄습니다.";
    const std::string text =
        std::string(what) + (again ? " 다시 불러오기를 눌러 주세요."
                                   : " 화면을 다시 불러왔습니다. 저장하지 않은 입력이 있었다면 다시 확인해 주세요.");
    gtk_label_set_text(GTK_LABEL(watch->text), text.c_str());
    // The bar is shown in both cases: after an automatic reload it warns of lost input, otherwise
    // its button is the way to get the page back.
    gtk_widget_show(watch->bar);
    if (!again) impl->reload(watch);
  }

  static void on_bar_response(GtkInfoBar* bar, gint response, gpointer data) {
    auto* watch = static_cast<PageWatch*>(data);
    // Hidden for either button, and before the reload, so that a new failure can show it again.
    gtk_widget_hide(GTK_WIDGET(bar));
    if (response == kReloadResponse) static_cast<Impl*>(g_object_get_data(G_OBJECT(bar), "qedrin-impl"))->reload(watch);
  }

  // Builds the box that make_window() puts into the window: the hidden bar on top, the view
  // filling the rest. The watch struct ties the two together, and the bar carries the Impl pointer
  // because a signal handler gets just one data argument, here the watch.
  GtkWidget* watch_page(GtkWidget* view) {
    auto* watch = new PageWatch;
    watch->view = WEBKIT_WEB_VIEW(view);
    watch->bar = gtk_info_bar_new_with_buttons("다시 불러오기", kReloadResponse, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(watch->bar), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(watch->bar), TRUE);
    watch->text = gtk_label_new("");
    // At most two lines, so showing it never makes the window taller.
    gtk_label_set_line_wrap(GTK_LABEL(watch->text), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(watch->text), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(GTK_LABEL(watch->text), PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(GTK_LABEL(watch->text), 2);
    gtk_label_set_xalign(GTK_LABEL(watch->text), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(watch->bar))), watch->text);
    gtk_widget_show(watch->text);
    // make_window() ends with gtk_widget_show_all(), which would otherwise show the bar from the
    // start. The call skips the bar's children too, so the label is shown by itself above.
    gtk_widget_set_no_show_all(watch->bar, TRUE);
    g_object_set_data(G_OBJECT(watch->bar), "qedrin-impl", this);
    g_signal_connect(watch->bar, "response", G_CALLBACK(on_bar_response), watch);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), watch);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), watch->bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    // Hands the struct to the view: it is deleted when the view is finalized or this data is
    // replaced.
    g_object_set_data_full(G_OBJECT(view), "qedrin-watch", watch,
                           [](gpointer p) { delete static_cast<PageWatch*>(p); });
    return box;
  }

  static void on_destroy(GtkWidget* widget, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Cleared so that present_main(), window_for() and screen_area() do not use a destroyed
    // window.
    if (GTK_WINDOW(widget) == impl->main) impl->main = nullptr;
    bool last = false;
    {
      std::lock_guard lock(impl->mu);
      // The signal brings the widget and not its label, hence the search by pointer. If a newer
      // window has taken over the label, nothing matches and the newer entry stays.
      for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it)
        if (GTK_WIDGET(it->second) == widget) {
          impl->windows.erase(it);
          break;
        }
      last = impl->windows.empty();
    }
    // Called after the lock is released: a callback that goes on to quit() or window_labels()
    // would lock `mu` a second time on the same thread and hang.
    if (last && impl->options.on_last_closed) impl->options.on_last_closed();
  }

  // The work area of the screen a new window opens on (the main window's),
  // and how much the window manager's frame adds around a window.
  struct Area {
    // Stays zero when no monitor is found, and fit_size() then leaves the wanted size alone.
    GdkRectangle work{};
    int frame_width = 0;
    int frame_height = 0;
  };
  Area screen_area() const {
    Area a;
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* main_gdk = main ? gtk_widget_get_window(GTK_WIDGET(main)) : nullptr;
    // Tries the main window's monitor, then the primary one, which a display need not have, then
    // the first.
    GdkMonitor* monitor = main_gdk ? gdk_display_get_monitor_at_window(display, main_gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &a.work);
    // Before the main window is mapped there is no frame to measure, so the first window is fitted
    // with 0 for both. Later, a frame 1010 wide around a window 1000 wide gives 10.
    if (main_gdk && gtk_widget_get_mapped(GTK_WIDGET(main))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(main_gdk, &frame);
      a.frame_width = std::max(0, frame.width - gdk_window_get_width(main_gdk));
      a.frame_height = std::max(0, frame.height - gdk_window_get_height(main_gdk));
    }
    return a;
  }

  // A window asks for no more than the screen holds, frame and all (never
  // less than its minimum): not every window manager shrinks it.
  static void fit_size(GtkWindow* win, const app::WindowSpec& spec, const Area& a) {
    int width = spec.width;
    int height = spec.height;
    // For a wanted width of 1400, a work area of 1280 and a frame of 10, the result is 1270. With
    // a minimum of 1300 it is 1300, because the outer max() lets the minimum win.
    if (a.work.width > 0) width = std::max(spec.min_width, std::min(width, a.work.width - a.frame_width));
    if (a.work.height > 0) height = std::max(spec.min_height, std::min(height, a.work.height - a.frame_height));
    gtk_window_set_default_size(win, width, height);
  }

  // Once the window manager has placed a window and framed it, a frame that
  // sticks out of the work area is moved in.
  static gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer self) {
    // Waits 150 ms, since the window manager may place and frame the window after the map event.
    // The extra reference keeps the widget's memory valid if the window is closed meanwhile; the
    // notifier drops it whether or not the timer fired.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 150,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<Impl*, GtkWidget*>*>(data);
          pair->first->keep_on_screen(GTK_WINDOW(pair->second));
          return G_SOURCE_REMOVE;
        },
        new std::pair<Impl*, GtkWidget*>(static_cast<Impl*>(self), GTK_WIDGET(g_object_ref(widget))),
        [](gpointer data) {
          auto* pair = static_cast<std::pair<Impl*, GtkWidget*>*>(data);
          g_object_unref(pair->second);
          delete pair;
        });
    return FALSE;
  }

  void keep_on_screen(GtkWindow* win) const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    // A window closed during the delay still exists as an object but has no GdkWindow or is
    // unmapped, so there is nothing to move.
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(win))) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return;
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // In a work area from 0 to 1920, a frame 800 wide at x 1500 moves to 1120. A frame 2000 wide
    // would get -80, which max() lifts to 0, so a frame that is too large keeps its left and top
    // edges in view.
    const int x = std::max(work.x, std::min(frame.x, work.x + work.width - frame.width));
    const int y = std::max(work.y, std::min(frame.y, work.y + work.height - frame.height));
    // With GTK's default gravity the position given is that of the frame's corner, so frame
    // coordinates can be passed as they are.
    if (x != frame.x || y != frame.y) gtk_window_move(win, x, y);
  }

  GtkWindow* make_window(const app::WindowSpec& spec, const std::string& address) {
    // The page learns its window's label from window.name; scripts of ours
    // are not bound by the page's content policy.
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    // dump() turns the label into a quoted, escaped string literal, so quotes in it cannot break
    // the script. The test keeps a name that is already set, as after a reload.
    const std::string name_js = "if (!window.name) window.name = " + json(spec.label).dump() + ";";
    WebKitUserScript* script = webkit_user_script_new(name_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
    // The context and the content manager can be given only at construction, hence g_object_new
    // with properties. The view takes its own reference to the manager, so ours is dropped right
    // after.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    fit_size(GTK_WINDOW(win), spec, screen_area());
    // Connected before the window is shown at the end, or the first map event would be missed.
    g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), this);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (icon) gtk_window_set_icon(GTK_WINDOW(win), icon);
    gtk_container_add(GTK_CONTAINER(win), watch_page(view));
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
    {
      // Entered before the page starts loading, so window_labels() and window_for() already know
      // the label when the page makes its first calls.
      std::lock_guard lock(mu);
      windows[spec.label] = GTK_WINDOW(win);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    gtk_widget_show_all(win);
    return GTK_WINDOW(win);
  }
};

Result<std::unique_ptr<NativeUi>> NativeUi::create(NativeUiOptions options) {
  g_set_prgname("qedrin");  // the window class the launcher entry names
  // Unlike gtk_init(), this returns when no display can be opened, so the caller gets an error
  // instead of the process ending. The program name is set first because GDK takes the window
  // class from it while starting.
  if (!gtk_init_check(nullptr, nullptr)) return err("화면(디스플레이)을 열 수 없습니다");
  g_set_application_name(options.main_window.title.c_str());
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Errors are collected and dropped: failing to make a folder does not stop the start.
  std::error_code ec;
  std::filesystem::create_directories(impl->options.data_dir, ec);
  std::filesystem::create_directories(impl->options.cache_dir, ec);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", impl->options.data_dir.c_str(), "base-cache-directory",
                                      impl->options.cache_dir.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  impl->icon = load_window_icon();
  return std::unique_ptr<NativeUi>(new NativeUi(std::move(impl)));
}

NativeUi::NativeUi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NativeUi::~NativeUi() = default;  // the process ends with its windows

// Has to come before open_window(), reloads and link checks, which all use `origin`. It calls
// make_window() directly and not through post(), so it belongs on the GTK thread.
void NativeUi::open_main(const std::string& origin, const std::string& entry_address) {
  impl_->origin = origin;
  impl_->main = impl_->make_window(impl_->options.main_window, entry_address);
}

void NativeUi::run() { gtk_main(); }

// The flag goes down before the loop is told to stop, so an open_window() that starts in between
// is refused. The stop itself is posted because gtk_main_quit() has to run on the loop's thread.
void NativeUi::quit() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->running = false;
  }
  post([] { gtk_main_quit(); });
}

void NativeUi::present_main() {
  post([impl = impl_.get()] {
    if (!impl->main) {
      // Closed while a consultation window stayed: a second start opens it again.
      bool others = false;
      {
        std::lock_guard lock(impl->mu);
        others = !impl->windows.empty();
      }
      // With no window left at all, nothing is opened.
      if (others && impl->options.main_entry)
        impl->main = impl->make_window(impl->options.main_window, impl->options.main_entry());
      return;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl->main));
    // Window managers may ignore a request for focus that has no recent timestamp. On X11 the
    // server's own time is fetched; elsewhere GDK_CURRENT_TIME has to do.
    guint32 stamp = GDK_CURRENT_TIME;
    if (gdk && GDK_IS_X11_WINDOW(gdk)) stamp = gdk_x11_get_server_time(gdk);
    gtk_window_deiconify(impl->main);
    gtk_window_present_with_time(impl->main, stamp);
  });
}

void NativeUi::pick(const std::string& window_label, const json& options, std::function<void(json)> done) {
  // Returns at once; the label and options are copied because the dialog is built later on the
  // loop. `done` is called there too, with null, a path, or an array of paths if "multiple" was
  // set.
  post([impl = impl_.get(), window_label, options, done = std::move(done)]() mutable {
    // Only a JSON true counts, not 1 or "true". Testing contains() first matters, since [] on this
    // non-const object would insert a missing key.
    const auto flag = [&](const char* key) { return options.contains(key) && options[key] == true; };
    const bool folder = flag("directory");
    const bool multiple = flag("multiple");
    std::string title = folder ? "폴더 선택" : "파일 선택";
    if (options.contains("title") && options["title"].is_string()) title = options["title"].get<std::string>();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), impl->window_for(window_label),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "취소", GTK_RESPONSE_CANCEL,
        folder ? "선택" : "열기", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Like the page's own picker: the given folder, else the home folder.
    const std::string start = options.contains("defaultPath") && options["defaultPath"].is_string()
                                  ? options["defaultPath"].get<std::string>()
                                  : home_folder().string();
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (!folder && options.contains("filters") && options["filters"].is_array()) {
      for (const auto& f : options["filters"]) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        // Belongs to the filter from here on, whose destroy notifier deletes it. Entries that are
        // not strings are left out.
        auto* exts = new std::vector<std::string>;
        for (const auto& e : f["extensions"])
          if (e.is_string()) exts->push_back(e.get<std::string>());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string("파일")).c_str());
        gtk_file_filter_add_custom(
            filter, GTK_FILE_FILTER_DISPLAY_NAME,
            [](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
              return info->display_name &&
                     extension_matches(info->display_name, *static_cast<std::vector<std::string>*>(data));
            },
            exts, [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    // Lives as long as the signal connection, which ends with the dialog, so it can outlast
    // several responses when a choice is turned down.
    auto* pending = new std::function<void(json)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* reply = static_cast<std::function<void(json)>*>(data);
          json answer;  // null: cancelled
          if (response == GTK_RESPONSE_ACCEPT) {
            // Both the list and its strings belong to the caller. The loop therefore runs to the
            // end even after an unreadable name, freeing each string once it has been copied into
            // `paths`.
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            json paths = json::array();
            bool readable = true;
            for (GSList* n = names; n; n = n->next) {
              // A name that is not UTF-8 reaches the page as another one,
              // which no command then finds.
              readable = readable && is_valid_utf8(static_cast<char*>(n->data));
              paths.push_back(static_cast<char*>(n->data));
              g_free(n->data);
            }
            g_slist_free(names);
            // Returns without calling `done`, so the request stays open and a later response from
            // the same chooser answers it.
            if (!readable) {
              GtkWidget* note = gtk_message_dialog_new(GTK_WINDOW(d), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                       GTK_BUTTONS_OK, "%s", kUnreadableChoice);
              gtk_window_set_title(GTK_WINDOW(note), "이름을 읽을 수 없습니다");
              g_signal_connect(note, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
              gtk_widget_show(note);
              return;  // the chooser stays for another choice
            }
            // The shape follows the chooser's mode and not the count: one file picked with
            // "multiple" still comes as an array of one. Any response but accept leaves the null.
            if (gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)))
              answer = paths;
            else if (!paths.empty())
              answer = paths[0];
          }
          (*reply)(std::move(answer));
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<std::function<void(json)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  });
}

// Blocks its caller until the window exists, for at most 10 seconds. It must not be called on the
// GTK loop, which would then be waiting for work that only it can do.
Status NativeUi::open_window(const app::WindowSpec& spec) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->running) return err("프로그램이 끝나는 중입니다");
  }
  // Shared because std::function needs a copyable lambda, and because after a timeout the posted
  // task may still run and set the promise when this call has already returned.
  auto made = std::make_shared<std::promise<void>>();
  auto done = made->get_future();
  // The slash is added here, so spec.url comes without one: "a" gives the origin followed by "/a".
  const std::string address = impl_->origin + "/" + spec.url;
  post([impl = impl_.get(), spec, address, made] {
    impl->make_window(spec, address);
    made->set_value();
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return err("창을 만들지 못했습니다: 화면이 응답하지 않습니다");
  return ok_status();
}

std::vector<std::string> NativeUi::window_labels() const {
  // The lock covers the copying, and the caller gets a snapshot in the map's order, sorted by
  // label.
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> labels;
  for (const auto& [label, win] : impl_->windows) labels.push_back(label);
  return labels;
}

}  // namespace qedrin::shell
