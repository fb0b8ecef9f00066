/*
 * Maps plugin command keys from a page to the functions that carry them out, each row also holding
 * a test on window labels. A caller looks a row up by key through a binary search, which works
 * only because a compile-time check holds the table in strict key order. A body reads its
 * arguments out of the call's JSON, acts through the environment it is given, and answers through
 * the reply function. Opening a dialog and the updater commands move that function away and can
 * answer later, so nothing may use it after the move.
 */
#include "shell/plugin_table.h"

#include <algorithm>
#include <array>

#include "app/async_runtime.h"
#include "app/guarded.h"
#include "core/events.h"

namespace qedrin::shell {

namespace {

using json = nlohmann::ordered_json;

// Used as the label test of every row below. Only the prefix counts, so "consult-7" passes and
// "consult" without the hyphen does not.
bool main_or_consult(std::string_view label) { return label == "main" || label.starts_with("consult-"); }

// Null means the key is absent or the arguments are not an object. A key holding JSON null still
// yields a pointer, so callers that treat null as absent test for it themselves. The pointer leads
// into `args` and must not outlive it.
const json* arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// With key "plugin:event|listen" and what "event" the text reads: invalid args `event` for command
// `plugin:event|listen`.
app::ReplyError bad_arg(const std::string& key, const char* what) {
  return app::ReplyError{std::string("invalid args `") + what + "` for command `" + key + "`"};
}

void event_listen(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  const json* event = arg(call.args, "event");
  // The type test has to come before the name test, because get<std::string>() throws on a value
  // that is not a string.
  if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
    return reply(bad_arg(call.key, "event"));
  const auto id = env.subscribe(call.page_id, event->get<std::string>());
  // Id 0 is reserved for a page that is no longer connected, so it is never handed out as a
  // subscription. Any other id goes back to the page, which passes it as `eventId` to unlisten.
  if (id == 0) return reply(app::ReplyError{"페이지 연결이 끊겼습니다"});
  reply(app::ReplyOk{id});
}

void event_unlisten(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  const json* event = arg(call.args, "event");
  const json* id = arg(call.args, "eventId");
  if (!event || !event->is_string()) return reply(bad_arg(call.key, "event"));
  // The JSON parser stores whole numbers from 0 up as unsigned, so -1, 1.5 and "1" are all refused
  // here.
  if (!id || !id->is_number_unsigned()) return reply(bad_arg(call.key, "eventId"));
  // The page is told nothing about whether a subscription matched; the answer is the same null
  // either way.
  env.unsubscribe(call.page_id, event->get<std::string>(), id->get<std::uint64_t>());
  reply(app::ReplyOk{nullptr});
}

void event_emit(const PluginEnv&, PluginCall& call, app::ReplyFn& reply) {
  const json* event = arg(call.args, "event");
  if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
    return reply(bad_arg(call.key, "event"));
  const json* payload = arg(call.args, "payload");
  // A missing payload goes out as JSON null, so listeners get a value in both cases.
  emit_event(event->get<std::string>(), payload ? *payload : json());
  reply(app::ReplyOk{nullptr});
}

void shell_open(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  const json* path = arg(call.args, "path");
  if (!path || !path->is_string()) return reply(bad_arg(call.key, "path"));
  const json* with = arg(call.args, "with");
  // An explicit null counts as not given; any other value is refused before anything is opened.
  if (with && !with->is_null()) return reply(app::ReplyError{"열 프로그램은 지정할 수 없습니다"});
  auto opened = env.open_with_system(path->get<std::string>());
  if (!opened) return reply(app::ReplyError{opened.error()});
  reply(app::ReplyOk{nullptr});
}

void dialog_open(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  const json* options = arg(call.args, "options");
  if (options && !options->is_null() && !options->is_object()) return reply(bad_arg(call.key, "options"));
  // Without native windows the page picks in itself, over the folder listing.
  if (!env.open_dialog) return reply(app::ReplyOk{json{{"pickInPage", true}}});
  // The reply function now belongs to the dialog, which answers with the user's choice; this
  // function must not touch it again.
  env.open_dialog(call, std::move(reply));
}

// Both wait on the network: off the page's workers.
void updater_call(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply, bool install) {
  if (!env.updater) return reply(app::ReplyError{"이 환경에서는 아직 쓸 수 없는 기능입니다: " + call.key});
  const json* rid = arg(call.args, "rid");
  if (install && (!rid || !rid->is_number_unsigned())) return reply(bad_arg(call.key, "rid"));
  // The job may run after this function has returned, so it takes its own updater handle, id and
  // reply instead of keeping references to `env` and `call`. The id is read only for an install,
  // since `rid` may be null for a check; the 0 used then is never looked at.
  app::async_runtime().spawn_blocking(
      [updater = env.updater, install, rid = install ? rid->get<std::uint64_t>() : 0, reply = std::move(reply)] {
        app::run_guarded(reply, [&] {
          if (!install) {
            auto offer = updater->check();
            return offer ? reply(app::ReplyOk{std::move(*offer)}) : reply(app::ReplyError{offer.error()});
          }
          std::uint64_t reported = 0;
          auto installed = updater->download_and_install(rid, [&](std::uint64_t received) {
            // Progress is sent only after at least 262144 more bytes than at the last event. With
            // counts of 100000, 200000 and 300000 only the third is sent, and the next needs
            // 562144. The last stretch of a download may therefore go unreported; the reply is
            // what marks the end.
            if (received - reported < (256u << 10)) return;
            reported = received;
            emit_event("update-progress", json{{"rid", rid}, {"received", received}});
          });
          installed ? reply(app::ReplyOk{nullptr}) : reply(app::ReplyError{installed.error()});
        });
      });
}

void updater_check(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  updater_call(env, call, reply, false);
}

void updater_install(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  updater_call(env, call, reply, true);
}

void process_restart(const PluginEnv& env, PluginCall&, app::ReplyFn& reply) {
  // The answer is handed over before the restart is requested, as there may be no process left to
  // send it afterwards.
  reply(app::ReplyOk{nullptr});
  env.restart();
}

void process_exit(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply) {
  const json* code = arg(call.args, "code");
  if (code && !code->is_null() && !code->is_number_integer()) return reply(bad_arg(call.key, "code"));
  reply(app::ReplyOk{nullptr});
  // A missing or null code exits with 0. The reply goes first for the same reason as in
  // process_restart.
  env.exit(code && code->is_number_integer() ? code->get<int>() : 0);
}

// This and the next two bodies ignore their arguments and answer straight from the context, so
// they have no error reply.
void app_name(const PluginEnv& env, PluginCall&, app::ReplyFn& reply) {
  reply(app::ReplyOk{env.context->product_name});
}
void app_version(const PluginEnv& env, PluginCall&, app::ReplyFn& reply) {
  reply(app::ReplyOk{env.context->version_text});
}
void app_identifier(const PluginEnv& env, PluginCall&, app::ReplyFn& reply) {
  reply(app::ReplyOk{env.context->identifier});
}

// A row without a body keeps a null one and is still found by its key, so whoever calls a body
// must test it first.
constexpr PluginRow row(std::string_view key, PluginBody body = nullptr) { return {key, body, main_or_consult}; }

// The default permission sets of app, dialog, event, image, menu, path,
// process, resources, shell, tray, updater, webview and window.
constexpr auto kRows = std::to_array<PluginRow>({
    row("plugin:app|bundle_type"),
    row("plugin:app|identifier", app_identifier),
    row("plugin:app|name", app_name),
    row("plugin:app|register_listener"),
    row("plugin:app|remove_listener"),
    row("plugin:app|shell_version"),
    row("plugin:app|supports_multiple_windows"),
    row("plugin:app|version", app_version),
    row("plugin:dialog|message"),
    row("plugin:dialog|open", dialog_open),
    row("plugin:dialog|save"),
    row("plugin:event|emit", event_emit),
    row("plugin:event|emit_to"),
    row("plugin:event|listen", event_listen),
    row("plugin:event|unlisten", event_unlisten),
    row("plugin:image|from_bytes"),
    row("plugin:image|from_path"),
    row("plugin:image|new"),
    row("plugin:image|rgba"),
    row("plugin:image|size"),
    row("plugin:menu|append"),
    row("plugin:menu|create_default"),
    row("plugin:menu|get"),
    row("plugin:menu|insert"),
    row("plugin:menu|is_checked"),
    row("plugin:menu|is_enabled"),
    row("plugin:menu|items"),
    row("plugin:menu|new"),
    row("plugin:menu|popup"),
    row("plugin:menu|prepend"),
    row("plugin:menu|remove"),
    row("plugin:menu|remove_at"),
    row("plugin:menu|set_accelerator"),
    row("plugin:menu|set_as_app_menu"),
    row("plugin:menu|set_as_help_menu_for_nsapp"),
    row("plugin:menu|set_as_window_menu"),
    row("plugin:menu|set_as_windows_menu_for_nsapp"),
    row("plugin:menu|set_checked"),
    row("plugin:menu|set_enabled"),
    row("plugin:menu|set_icon"),
    row("plugin:menu|set_text"),
    row("plugin:menu|text"),
    row("plugin:path|basename"),
    row("plugin:path|dirname"),
    row("plugin:path|extname"),
    row("plugin:path|is_absolute"),
    row("plugin:path|join"),
    row("plugin:path|normalize"),
    row("plugin:path|resolve"),
    row("plugin:path|resolve_directory"),
    row("plugin:process|exit", process_exit),
    row("plugin:process|restart", process_restart),
    row("plugin:resources|close"),
    row("plugin:shell|open", shell_open),
    row("plugin:tray|get_by_id"),
    row("plugin:tray|new"),
    row("plugin:tray|remove_by_id"),
    row("plugin:tray|set_icon"),
    row("plugin:tray|set_icon_as_template"),
    row("plugin:tray|set_icon_with_as_template"),
    row("plugin:tray|set_menu"),
    row("plugin:tray|set_show_menu_on_left_click"),
    row("plugin:tray|set_temp_dir_path"),
    row("plugin:tray|set_title"),
    row("plugin:tray|set_tooltip"),
    row("plugin:tray|set_visible"),
    row("plugin:updater|check", updater_check),
    row("plugin:updater|download"),
    row("plugin:updater|download_and_install", updater_install),
    row("plugin:updater|install"),
    row("plugin:webview|get_all_webviews"),
    row("plugin:webview|internal_toggle_devtools"),
    row("plugin:webview|webview_position"),
    row("plugin:webview|webview_size"),
    row("plugin:window|activity_name"),
    row("plugin:window|available_monitors"),
    row("plugin:window|current_monitor"),
    row("plugin:window|cursor_position"),
    row("plugin:window|get_all_windows"),
    row("plugin:window|inner_position"),
    row("plugin:window|inner_size"),
    row("plugin:window|internal_toggle_maximize"),
    row("plugin:window|is_always_on_top"),
    row("plugin:window|is_closable"),
    row("plugin:window|is_decorated"),
    row("plugin:window|is_enabled"),
    row("plugin:window|is_focused"),
    row("plugin:window|is_fullscreen"),
    row("plugin:window|is_maximizable"),
    row("plugin:window|is_maximized"),
    row("plugin:window|is_minimizable"),
    row("plugin:window|is_minimized"),
    row("plugin:window|is_resizable"),
    row("plugin:window|is_visible"),
    row("plugin:window|monitor_from_point"),
    row("plugin:window|outer_position"),
    row("plugin:window|outer_size"),
    row("plugin:window|primary_monitor"),
    row("plugin:window|scale_factor"),
    row("plugin:window|scene_identifier"),
    row("plugin:window|theme"),
    row("plugin:window|title"),
});

// Strict less-than between neighbours rules out both a wrong order and a repeated key. The order
// is by character code, where "_" comes before small letters: "set_as_window_menu" must stand
// before "set_as_windows_menu_for_nsapp".
constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < kRows.size(); ++i)
    if (!(kRows[i - 1].key < kRows[i].key)) return false;
  return true;
}
static_assert(sorted_and_unique(), "plugin rows are kept sorted by key, each key once");

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole run.
std::span<const PluginRow> plugin_rows() { return kRows; }

const PluginRow* find_plugin_row(std::string_view key) {
  auto it = std::lower_bound(kRows.begin(), kRows.end(), key,
                             [](const PluginRow& r, std::string_view k) { return r.key < k; });
  // The search gives the first key not less than the wanted one, which need not be equal:
  // "plugin:app|nam" lands on "plugin:app|name" and yields null. A key beyond the last row gives
  // end(), which must be ruled out before it is dereferenced.
  return it != kRows.end() && it->key == key ? &*it : nullptr;
}

}  // namespace qedrin::shell
