/*
 * Assembles the start-up description from compile-time constants and the loaded page set, and
 * returns an error if the version does not parse or the set has no /index.html. The policy is made
 * in two steps: the base text is stored in the context, and page_policy appends script-src to it
 * on request.
 */
#include "shell/app_context.h"

#include "update/version.h"

namespace qedrin::shell {

Result<SemVer> parse_semver(std::string_view text) {
  // Our own version is a plain release: no pre-release, no build data.
  auto v = update::parse_version(text);
  // The '+' is searched for in the text itself, so "1.2.3+5" is refused just as a pre-release is.
  if (!v || !v->pre.empty() || text.find('+') != std::string_view::npos)
    return err("버전 형식이 아닙니다: " + std::string(text));
  return SemVer{v->major, v->minor, v->patch};
}

std::string base_policy() {
  const std::string host = kServiceHost;
  return "default-src 'self'; img-src 'self' data: asset: http://asset.localhost; "
         "media-src 'self' asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; "
         "connect-src 'self' ipc: http://ipc.localhost https://" +
         host + " wss://" + host + " http://127.0.0.1:* ws://127.0.0.1:*";
}

Result<AppContext> build_app_context(AssetSet assets) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version_text = kVersion;
  ctx.identifier = kIdentifier;
  ctx.description = kDescription;
  ctx.main_window = app::WindowSpec{"main", kProductName, "index.html", 1180, 820, 900, 640};
  ctx.csp = base_policy();
  ctx.update_endpoint = kUpdateEndpoint;
  ctx.update_public_key = kUpdatePublicKey;
  auto v = parse_semver(ctx.version_text);
  if (!v) return std::move(v).take_error();
  ctx.version = *v;
  if (!assets.find("/index.html")) return err("내장된 화면(index.html)이 없습니다");
  ctx.assets = std::move(assets);
  return ctx;
}

std::string page_policy(const AppContext& ctx) {
  std::string p = ctx.csp + "; script-src 'self'";
  // With an empty hash the directive ends at 'self', without a trailing space.
  if (!ctx.assets.script_hash.empty()) p += " " + ctx.assets.script_hash;
  return p;
}

}  // namespace qedrin::shell
