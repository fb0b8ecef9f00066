// Stand-in for the embedded Python of the speaker-separation environment.
//   python script.py in.wav out.json   writes "speakers" (a DiarOut document)
//   python -c "..."                    prints "probe" (default "cpu")
//   python -m pip ...                  only logs
//   python get-pip.py ...              only logs
// As the system Python the environment is made from:
//   python -m venv [--without-pip] DIR makes DIR/bin/python (this stand-in)
//                                      and DIR/pyvenv.cfg
// Inside such an environment (DIR/bin/python):
//   python -m pip --version            answers only once DIR/bin/pip exists
//   python -m ensurepip ...            makes DIR/bin/pip
//   python -m pip install P... --index-url URL
//                                      asks URL/<first package>/ and fails as
//                                      pip does unless the answer is 200
// Control: "speakers" (JSON text written to the output), "no_output",
// "fail_when" (a list of {"arg", "stderr", "exit_code"}: the first entry
// whose "arg" is one of the arguments ends the run that way), plus the common
// keys. HF_TOKEN is logged.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>

#include "standin.h"

namespace {

namespace fs = std::filesystem;

bool has_arg(const standin::Context& c, const std::string& a) {
  for (const auto& x : c.args)
    if (x == a) return true;
  return false;
}

// Whether this stand-in runs as the interpreter of an environment it made.
bool in_environment(const standin::Context& c) {
  std::error_code ec;
  return fs::exists(fs::path(c.self).parent_path().parent_path() / "pyvenv.cfg", ec);
}

// Status of GET url (only plain http to 127.0.0.1), 0 when nothing answered.
unsigned http_status(const std::string& url) {
  namespace http = boost::beast::http;
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return 0;
  std::string rest = url.substr(prefix.size());
  auto slash = rest.find('/');
  std::string port = rest.substr(0, slash);
  std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::ip::tcp::socket sock(io);
    boost::asio::connect(sock, resolver.resolve("127.0.0.1", port));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res.result_int();
  } catch (...) {
    return 0;
  }
}

void make_environment(const std::string& dir) {
  fs::create_directories(fs::path(dir) / "bin");
  std::error_code ec;
  fs::path python = fs::path(dir) / "bin" / "python";
  fs::remove(python, ec);
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), python);
  standin::write_file((fs::path(dir) / "pyvenv.cfg").string(), "home = standin\n");
}

}  // namespace

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  const auto& ctl = c.start_control;
  standin::common_prelude(c, ctl);
  if (ctl.contains("fail_when")) {
    for (const auto& f : ctl["fail_when"]) {
      if (!has_arg(c, f.value("arg", std::string()))) continue;
      standin::write_all(2, f.value("stderr", std::string()));
      std::_Exit(f.value("exit_code", 1));
    }
  }
  const std::string module = c.arg_after("-m");
  const fs::path pip = fs::path(c.self).parent_path() / "pip";
  if (!c.args.empty() && c.args[0] == "-c") {
    standin::write_all(1, ctl.value("probe", std::string("cpu")));
  } else if (module == "venv" && !c.args.empty()) {
    make_environment(c.args.back());
  } else if (module == "ensurepip" && in_environment(c)) {
    standin::write_file(pip.string(), "");
  } else if (module == "pip" && in_environment(c)) {
    if (!standin::file_exists(pip.string())) {
      standin::write_all(2, c.self + ": No module named pip\n");
      std::_Exit(1);
    }
    const std::string index = c.arg_after("--index-url");
    if (has_arg(c, "install") && !index.empty()) {
      std::string package;
      for (std::size_t i = 4; i < c.args.size() && package.empty(); ++i)
        if (c.args[i].rfind("--", 0) != 0) package = c.args[i];
      if (http_status(index + "/" + package + "/") != 200) {
        standin::write_all(2, "ERROR: Could not find a version that satisfies the requirement " + package +
                                  " (from versions: none)\nERROR: No matching distribution found for " + package +
                                  "\n");
        std::_Exit(1);
      }
    }
  } else if (c.args.size() >= 3 && c.args[0].size() > 3 && c.args[0].substr(c.args[0].size() - 3) == ".py" &&
             !ctl.value("no_output", false)) {
    std::string doc = ctl.value(
        "speakers", std::string("{\"segments\": [{\"start\": 0.0, \"end\": 2.5, \"speaker\": \"SPEAKER_00\"}, "
                                "{\"start\": 2.5, \"end\": 5.0, \"speaker\": \"SPEAKER_01\"}]}"));
    standin::write_file(c.args[2], doc);
    standin::write_all(2, "diarize: CPU (CUDA torch 미설치)\n");
  }
  standin::finish(ctl);
}
