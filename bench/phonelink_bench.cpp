// Requests per second of the phone link server for GET /ping and GET /who,
// while a second process keeps it busy with its own requests, beside the same
// measurement against Python's http.server on the same machine. Loopback only.
//
//   build/bench/phonelink_bench [seconds per measurement, default 3] [runtime folder]
//
// Without a folder the archive is empty; with one (made by make_bench_runtime)
// /who asks for a number that called there again and again and is a customer's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/archive_schema.h"
#include "phonelink/server.h"
#include "store/settings.h"
#include "store/store.h"

// Measures two servers with the same client code, so that the figures can be compared. main starts
// the phone link server inside this process, waits until it answers, and has measure() time its
// two targets while a forked child sends more /ping requests. It then stops that server, starts
// Python's on a folder holding files named ping and who, and measures again. Each request opens
// its own connection, so the cost of connecting is part of both results.
extern char** environ;

namespace {

using namespace qedrin;
namespace fs = std::filesystem;
constexpr const char* kPass = "bench-passphrase";

// One request on a fresh connection; true on a 200 answer.
bool one_request(std::uint16_t port, const std::string& req) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // The whole request must go out in one send. MSG_NOSIGNAL turns a connection closed by the peer
  // into a failed request, where SIGPIPE would end the benchmark.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[4096];
    std::string got;
    ssize_t r;
    while ((r = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(r));
    // rfind with position 0 matches only at the start of the answer. Both versions are accepted
    // because Python's server answers as HTTP/1.0 by default.
    ok = got.rfind("HTTP/1.1 200", 0) == 0 || got.rfind("HTTP/1.0 200", 0) == 0;
  }
  ::close(fd);
  return ok;
}

double requests_per_second(std::uint16_t port, const std::string& target, double seconds) {
  // one_request reads until the peer closes, so the request asks for that; a connection kept open
  // would leave recv waiting.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto t0 = std::chrono::steady_clock::now();
  auto until = t0 + std::chrono::duration<double>(seconds);
  long n = 0;
  long failed = 0;
  while (std::chrono::steady_clock::now() < until) (one_request(port, req) ? n : failed)++;
  // The last request may end after the deadline, so the rate is divided by the time really spent,
  // not by `seconds`.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed) std::fprintf(stderr, "  %s: %ld requests failed\n", target.c_str(), failed);
  return static_cast<double>(n) / secs;
}

// A second process that keeps the server busy for `seconds`.
pid_t keep_busy(std::uint16_t port, const std::string& target, double seconds) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child reports nothing and leaves through _exit, which skips exit handlers and does not
    // flush the stdio buffers copied by fork; otherwise buffered output of the parent could appear
    // twice.
    requests_per_second(port, target, seconds);
    ::_exit(0);
  }
  return pid;
}

// Zero stands for a figure that was not measured or had no successful request; main prints no
// ratio then.
struct Figures {
  double ping = 0;
  double who = 0;
};

Figures measure(std::uint16_t port, const std::string& ping, const std::string& who, double seconds) {
  Figures f;
  // The load must outlast both measurements: with 3 seconds each it runs for 7, one more than the
  // 6 they need.
  pid_t busy = keep_busy(port, ping, 2 * seconds + 1);
  f.ping = requests_per_second(port, ping, seconds);
  f.who = requests_per_second(port, who, seconds);
  ::waitpid(busy, nullptr, 0);
  return f;
}

bool wait_until_up(std::uint16_t port, const std::string& target) {
  // A hundred tries with 50 ms pauses allow the server at least five seconds to start.
  for (int i = 0; i < 100; ++i) {
    if (one_request(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // atof gives 0 for text that is no number, so such an argument also falls back to 3 seconds.
  if (seconds <= 0) seconds = 3.0;
  fs::path dir = fs::temp_directory_path() / ("phonelink-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "www");
  const bool archive = argc > 2;
  ::setenv("VEY_CC_RUNTIME_DIR", archive ? argv[2] : dir.c_str(), 1);
  store::db_conn().set_schema(app::archive_schema());
  (void)store::set_setting(store::db_conn(), "pc_name", "벤치 PC");

  auto port = phonelink::start_missed_server(0, kPass);
  if (!port.ok()) {
    std::fprintf(stderr, "%s\n", port.error().c_str());
    return 1;
  }
  std::string k = std::string("?k=") + kPass;
  const char* phone = archive ? "02-555-0042" : "010-1234-5678";
  std::string who = "/who" + k + "&phone=" + phone;
  std::printf("archive: %s; /who asks for %s\n", archive ? argv[2] : "empty", phone);
  if (!wait_until_up(*port, "/ping" + k)) return 1;
  // A refusal here only prints a note. measure() still requests /who, and if all those requests
  // fail its figure is 0.
  if (!one_request(*port, "GET " + who + " HTTP/1.1\r\n\r\n")) {
    std::fprintf(stderr, "GET /who is not served by this build; only /ping is measured\n");
  }
  Figures ours = measure(*port, "/ping" + k, who, seconds);
  phonelink::stop_missed_server();

  // The reference: two small static files served by Python's http.server.
  std::ofstream(dir / "www" / "ping") << "{\"ok\":true,\"name\":\"PC\",\"ver\":3}";
  std::ofstream(dir / "www" / "who") << "{\"phone\":\"01012345678\"}";
  // Maps the process id into 20000 to 39999, so that runs side by side tend to differ: process
  // 45123 gets port 25123.
  const std::uint16_t ref_port = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
  std::string port_text = std::to_string(ref_port);
  std::string www = (dir / "www").string();
  const char* py_argv[] = {"python3",     "-m",        "http.server", port_text.c_str(), "--bind", "127.0.0.1",
                           "--directory", www.c_str(), nullptr};
  pid_t py = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Python logs each request to stderr; both outputs are dropped to keep that log out of the
  // table.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // When python3 can't be started, py stays 0, the reference is skipped and its row shows zeros.
  if (posix_spawnp(&py, "python3", &actions, nullptr, const_cast<char**>(py_argv), environ) != 0) py = 0;
  Figures ref;
  if (py && wait_until_up(ref_port, "/ping")) ref = measure(ref_port, "/ping", "/who", seconds);
  if (py) {
    ::kill(py, SIGTERM);
    ::waitpid(py, nullptr, 0);
  }
  fs::remove_all(dir);

  std::printf("%-28s %12s %12s\n", "requests per second", "GET /ping", "GET /who");
  std::printf("%-28s %12.0f %12.0f\n", "phone link server", ours.ping, ours.who);
  std::printf("%-28s %12.0f %12.0f\n", "python3 -m http.server", ref.ping, ref.who);
  if (ref.ping > 0 && ref.who > 0) {
    std::printf("%-28s %12.2f %12.2f\n", "ratio (ours / reference)", ours.ping / ref.ping, ours.who / ref.who);
  }
  return 0;
}
