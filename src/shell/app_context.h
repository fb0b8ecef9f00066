#pragma once
// The fixed description of the application: package texts, the main window,
// the security policy and the embedded page. Built once at start-up.
#include <string>

#include "app/window_host.h"
#include "core/result.h"
#include "qedrin_update_config.h"
#include "qedrin_version.h"
#include "shell/assets.h"

namespace qedrin::shell {

inline constexpr const char* kProductName = "Qedrin 콜센터";
inline constexpr const char* kVersion = QEDRIN_VERSION;
inline constexpr const char* kIdentifier = "kr.morvanite.qedrin-callcenter";
inline constexpr const char* kDescription = "Qedrin 콜센터 — 통화 녹음 로컬 AI 처리(자막·화자분리·요약)";
// The maker's service host admitted for HTTPS and secure WebSocket.
inline constexpr const char* kServiceHost = "api.morvanite.kr";
inline constexpr const char* kUpdateEndpoint = QEDRIN_UPDATE_ENDPOINT;
// The text of the minisign public-key file that update signatures must match.
inline constexpr const char* kUpdatePublicKey = QEDRIN_UPDATE_PUBKEY;

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};
Result<SemVer> parse_semver(std::string_view text);

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string description;
  app::WindowSpec main_window;
  std::string csp;  // the policy without script-src
  std::string update_endpoint;
  std::string update_public_key;
  AssetSet assets;
};

// The policy text without a script-src directive.
std::string base_policy();
Result<AppContext> build_app_context(AssetSet assets);
// What an HTML page is served with: the policy plus script-src of 'self' and
// the script's hash.
std::string page_policy(const AppContext& ctx);

}  // namespace qedrin::shell
