// Serves two pages from one process for the page benchmark: the built page
// embedded in the program, and a minimal React page read from a folder, each
// on its own loopback server with the same command table and event plugins.
// Prints one start address per line ("real URL", "minimal URL") and runs
// until its standard input closes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/archive_schema.h"
#include "app/dispatcher.h"
#include "shell/assets.h"
#include "shell/plugins.h"
#include "shell/server.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace qedrin;

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut. The buffer starts at the largest size the input can compress to.
  std::size_t n = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Returns the hash in the form a Content-Security-Policy header expects, where the single quotes
// are part of the source expression.
std::string script_hash(const std::string& js) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(js.data(), js.size(), digest, &len, EVP_sha256(), nullptr);
  // A SHA-256 digest has 32 bytes, which makes 44 base64 characters. The extra byte is for the
  // terminating zero that EVP_EncodeBlock writes but leaves out of its returned length, so the
  // resize drops it.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len))));
  return "'sha256-" + b64 + "'";
}

// index.html and assets/*.js|css of a built page folder.
shell::AssetSet load_folder(const fs::path& dir) {
  shell::AssetSet set;
  // Keeps each file both compressed and raw, under its URL path with the leading slash.
  auto add = [&](const std::string& key, const fs::path& p, const char* mime) {
    std::string raw = read_file(p);
    set.files[key] = shell::Asset{mime, brotli(raw), raw};
  };
  add("/index.html", dir / "index.html", "text/html; charset=utf-8");
  for (const auto& e : fs::directory_iterator(dir / "assets")) {
    const auto ext = e.path().extension();
    if (ext == ".js") {
      add("/assets/" + e.path().filename().string(), e.path(), "text/javascript; charset=utf-8");
      // The set holds a single script hash, so a page folder should have one .js file. With
      // several, the one visited last would set it, and directory order is not fixed.
      set.script_hash = script_hash(read_file(e.path()));
    } else if (ext == ".css") {
      add("/assets/" + e.path().filename().string(), e.path(), "text/css; charset=utf-8");
    }
  }
  return set;
}

// One server with its own thread. The options, the plugins and the callbacks hold pointers to this
// object and its context, so it must stay where it was built. The context is declared before the
// server and so outlives it on destruction.
struct Hosted {
  shell::AppContext context;
  std::unique_ptr<shell::Server> server;
  std::thread thread;

  explicit Hosted(shell::AssetSet assets) {
    context = std::move(shell::build_app_context(std::move(assets)).value());
    shell::PluginEnv env;
    env.context = &context;
    // The server does not exist yet when these callbacks are made, because it needs the plugin
    // handler first. They capture this and look the pointer up when called.
    env.subscribe = [this](std::uint64_t page, std::string event) { return server->subscribe(page, std::move(event)); };
    env.unsubscribe = [this](std::uint64_t page, const std::string& event, std::uint64_t id) {
      return server->unsubscribe(page, event, id);
    };
    // Opening is refused, and restart and exit do nothing, so a page cannot start other programs
    // or end the host in the middle of a measurement.
    env.open_with_system = [](const std::string&) -> Status { return err("벤치마크에서는 열지 않습니다"); };
    env.restart = [] {};
    env.exit = [](int) {};
    shell::ServerOptions o;
    // Port 0 lets the system choose a free port, so both servers can run side by side. The start
    // address tells the caller which one it became.
    o.port = 0;
    o.secret = shell::make_session_secret();
    o.context = &context;
    o.dispatch = [](app::CommandRequest req, app::ReplyFn reply) {
      return app::dispatch_command(std::move(req), std::move(reply));
    };
    o.plugins = shell::make_plugin_handler(std::move(env));
    server = std::move(shell::Server::create(std::move(o)).value());
    // Started last, when the server pointer that the thread and the callbacks use is set.
    thread = std::thread([this] { server->run(); });
  }
  ~Hosted() {
    // The order matters: join waits for run() to return, which it does after stop. Destroying a
    // thread that was not joined would end the process.
    server->stop();
    thread.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "쓰는 법: page_host <최소 페이지 폴더>\n");
    return 2;
  }
  // Set before the servers start, so no command from a page can reach the shared connection
  // without its schema.
  store::db_conn().set_schema(app::archive_schema());
  auto real = shell::load_assets(shell::embedded_files(), shell::embedded_script_hash());
  if (!real) {
    std::fprintf(stderr, "%s\n", real.error().c_str());
    return 1;
  }
  Hosted a(std::move(*real));
  Hosted b(load_folder(argv[1]));
  std::printf("real %s\nminimal %s\n", a.server->start_url().c_str(), b.server->start_url().c_str());
  // Output to a pipe is held back until the buffer fills, so without the flush the reading program
  // would wait for the addresses forever.
  std::fflush(stdout);
  // Start codes work once: each "real" or "minimal" line asks for a fresh one.
  for (std::string line; std::getline(std::cin, line);) {
    // Other lines are ignored. The end of input leaves the loop, and returning from main then
    // stops both servers through their destructors.
    if (line == "real" || line == "minimal") {
      std::printf("%s %s\n", line.c_str(), (line == "real" ? a : b).server->start_url().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
