#include "shell/plugins.h"

#include <cctype>

#include "app/async_runtime.h"
#include "app/guarded.h"
#include "core/events.h"

namespace qedrin::shell {

using json = nlohmann::ordered_json;

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

namespace {

const json* arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

app::ReplyError bad_arg(const std::string& key, const char* what) {
  return app::ReplyError{std::string("invalid args `") + what + "` for command `" + key + "`"};
}

}  // namespace

PluginHandler make_plugin_handler(PluginEnv env) {
  return [env = std::move(env)](PluginCall call, app::ReplyFn reply) {
    const std::string& key = call.key;
    if (key == "plugin:event|listen") {
      const json* event = arg(call.args, "event");
      if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
        return reply(bad_arg(key, "event"));
      const auto id = env.subscribe(call.page_id, event->get<std::string>());
      if (id == 0) return reply(app::ReplyError{"페이지 연결이 끊겼습니다"});
      return reply(app::ReplyOk{id});
    }
    if (key == "plugin:event|unlisten") {
      const json* event = arg(call.args, "event");
      const json* id = arg(call.args, "eventId");
      if (!event || !event->is_string()) return reply(bad_arg(key, "event"));
      if (!id || !id->is_number_unsigned()) return reply(bad_arg(key, "eventId"));
      env.unsubscribe(call.page_id, event->get<std::string>(), id->get<std::uint64_t>());
      return reply(app::ReplyOk{nullptr});
    }
    if (key == "plugin:event|emit") {
      const json* event = arg(call.args, "event");
      if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
        return reply(bad_arg(key, "event"));
      const json* payload = arg(call.args, "payload");
      emit_event(event->get<std::string>(), payload ? *payload : json());
      return reply(app::ReplyOk{nullptr});
    }
    if (key == "plugin:shell|open") {
      const json* path = arg(call.args, "path");
      if (!path || !path->is_string()) return reply(bad_arg(key, "path"));
      const json* with = arg(call.args, "with");
      if (with && !with->is_null()) return reply(app::ReplyError{"열 프로그램은 지정할 수 없습니다"});
      auto opened = env.open_with_system(path->get<std::string>());
      if (!opened) return reply(app::ReplyError{opened.error()});
      return reply(app::ReplyOk{nullptr});
    }
    if (key == "plugin:dialog|open") {
      const json* options = arg(call.args, "options");
      if (options && !options->is_null() && !options->is_object()) return reply(bad_arg(key, "options"));
      // Without native windows the page picks in itself, over the folder listing.
      if (!env.open_dialog) return reply(app::ReplyOk{json{{"pickInPage", true}}});
      return env.open_dialog(call, std::move(reply));
    }
    if (key == "plugin:updater|check" || key == "plugin:updater|download_and_install") {
      if (!env.updater) return reply(app::ReplyError{"이 환경에서는 아직 쓸 수 없는 기능입니다: " + key});
      const json* rid = arg(call.args, "rid");
      const bool install = key == "plugin:updater|download_and_install";
      if (install && (!rid || !rid->is_number_unsigned())) return reply(bad_arg(key, "rid"));
      // Both wait on the network: off the page's workers.
      app::async_runtime().spawn_blocking(
          [updater = env.updater, install, rid = install ? rid->get<std::uint64_t>() : 0, reply = std::move(reply)] {
            app::run_guarded(reply, [&] {
              if (!install) {
                auto offer = updater->check();
                return offer ? reply(app::ReplyOk{std::move(*offer)}) : reply(app::ReplyError{offer.error()});
              }
              std::uint64_t reported = 0;
              auto installed = updater->download_and_install(rid, [&](std::uint64_t received) {
                if (received - reported < (256u << 10)) return;
                reported = received;
                emit_event("update-progress", json{{"rid", rid}, {"received", received}});
              });
              installed ? reply(app::ReplyOk{nullptr}) : reply(app::ReplyError{installed.error()});
            });
          });
      return;
    }
    if (key == "plugin:process|restart") {
      reply(app::ReplyOk{nullptr});
      return env.restart();
    }
    if (key == "plugin:process|exit") {
      const json* code = arg(call.args, "code");
      if (code && !code->is_null() && !code->is_number_integer()) return reply(bad_arg(key, "code"));
      reply(app::ReplyOk{nullptr});
      return env.exit(code && code->is_number_integer() ? code->get<int>() : 0);
    }
    if (key == "plugin:app|name") return reply(app::ReplyOk{env.context->product_name});
    if (key == "plugin:app|version") return reply(app::ReplyOk{env.context->version_text});
    if (key == "plugin:app|identifier") return reply(app::ReplyOk{env.context->identifier});
    reply(app::ReplyError{"이 환경에서는 아직 쓸 수 없는 기능입니다: " + key});
  };
}

}  // namespace qedrin::shell
