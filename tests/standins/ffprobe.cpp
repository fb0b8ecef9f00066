// Stand-in for ffprobe's length probe:
//   -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 FILE
// Control: "durations" maps a file's base name to the text printed for it
// (exit 0); other files go to "exec" (e.g. the real ffprobe) when given, else
// get "default" (exit 0) or, without one, fail with exit 1.
#include "standin.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  const auto& ctl = c.start_control;
  std::string file = c.args.empty() ? "" : c.args.back();
  std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  if (ctl.contains("durations") && ctl["durations"].contains(base)) {
    standin::write_all(1, ctl["durations"][base].get<std::string>() + "\n");
    std::_Exit(0);
  }
  if (ctl.contains("exec")) standin::exec_as(c, ctl["exec"].get<std::string>());
  if (ctl.contains("default")) {
    standin::write_all(1, ctl["default"].get<std::string>() + "\n");
    std::_Exit(0);
  }
  standin::write_all(2, file + ": No such file or directory\n");
  std::_Exit(1);
}
