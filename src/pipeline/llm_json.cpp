/*
 * Chooses which language model server answers a JSON request and tells the caller how that ended.
 * A remote server is tried first if one is set, and its failure or blank answer falls through to
 * the server on this computer. Around that, the code settles the model name from the argument, the
 * settings or the profile, and checks that the local server may be used. Settings come through a
 * reader function, so callers decide where they are kept.
 */
#include "pipeline/llm_json.h"

#include "core/utf8.h"
#include "engines/engine_files.h"
#include "engines/engine_http.h"
#include "engines/resident.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "store/settings.h"

namespace qedrin::pipeline {

namespace fs = std::filesystem;

SettingReader store_settings() {
  return [](std::string_view key) { return store::get_setting(store::db_conn(), key); };
}

std::string summary_model_for_profile(std::string_view profile_key) {
  if (profile_key == "standard" || profile_key == "lite") return std::string(kProfileSummaryModel);
  return {};
}

// Blank is judged on trimmed text, but the name is returned as it was given. A blank argument, a
// blank setting and the profile "lite" end in kProfileSummaryModel; a profile key outside the two
// known ones gives an empty name.
std::string resolve_summary_model(std::string_view given, const SettingReader& read) {
  if (!trim(given).empty()) return std::string(given);
  std::string stored = engines::setting_value(read, "gemma_model").value_or("");
  if (!trim(stored).empty()) return stored;
  std::string profile = engines::setting_value(read, "profile_key").value_or("");
  // Before the setup has stored a profile, its default profile counts.
  if (profile.empty()) profile = "standard";
  return summary_model_for_profile(profile);
}

Result<fs::path> model_file_path(std::string_view name) {
  auto file = platform::path_from_text(name);
  if (!file.ok()) return err(file.error());
  return platform::resolve_runtime_dir() / "models" / *file;
}

std::optional<std::string> model_file_name(const fs::path& model_path, const SettingReader& read) {
  std::string name = model_path.filename().string();
  // Joining an empty name to the models folder gives a path that ends in a separator, whose
  // filename() is empty; this is where such a path gets its default model.
  if (name.empty()) name = resolve_summary_model({}, read);
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<std::string> resident_llama_model(const fs::path& model_path, const SettingReader& read) {
  if (!engines::resident_servers_enabled(read)) return std::nullopt;
  auto name = model_file_name(model_path, read);
  if (!name) return std::nullopt;
  if (!engines::find_program(platform::resolve_runtime_dir(), engines::kLlamaFolder, engines::kLlamaServerProgram))
    return std::nullopt;
  return name;
}

ModelAsk ask_model_json(const std::string& prompt, const Json& schema, std::uint32_t n_predict,
                        const fs::path& model_path, const SettingReader& read, const RemoteTrouble& on_remote_trouble) {
  if (auto remote = engines::remote_url_setting(read, "remote_llama_url")) {
    auto answer = engines::llama_complete_json(*remote, prompt, n_predict, schema, read);
    if (!answer.ok()) {
      if (on_remote_trouble) on_remote_trouble(answer.error());
    } else if (trim(*answer).empty()) {
      if (on_remote_trouble) on_remote_trouble(std::nullopt);
    } else {
      return {ModelAsk::End::answer, std::move(answer).value()};
    }
  }

  auto model = resident_llama_model(model_path, read);
  if (!model) return {ModelAsk::End::no_local, {}};

  Result<std::string> answer = err("");
  {
    // The lease ends with this block, before the stop below; held any longer, our own use would
    // still count when the server is to be stopped once idle.
    auto lease = engines::lease_llama_server(*model, read);
    if (lease.ok())
      answer = engines::llama_complete_json(engines::local_base(lease->port), prompt, n_predict, schema, read);
    else
      answer = err(lease.error());
  }  // the request is over: our use of the server ends here
  if (!answer.ok()) {
    engines::stop_server_slot_when_idle(engines::llama_server_slot());
    return {ModelAsk::End::local_failed, answer.error()};
  }
  if (trim(*answer).empty()) return {ModelAsk::End::local_blank, {}};
  return {ModelAsk::End::answer, std::move(answer).value()};
}

}  // namespace qedrin::pipeline
