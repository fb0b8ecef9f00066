// Stand-in for the whisper command-line program:
//   -m model -f wav -l ko -osrt -pp -of base -t threads
// Writes "<base>.srt". Control: "srt" (the file's text), "no_output" (write
// nothing), plus the common keys. A missing -f file fails like the real one.
#include "standin.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  const auto& ctl = c.start_control;
  standin::common_prelude(c, ctl);
  std::string wav = c.arg_after("-f");
  if (!standin::file_exists(wav)) {
    standin::write_all(2, "error: failed to read WAV file '" + wav + "'\n");
    std::_Exit(2);
  }
  standin::write_all(2, "whisper_init_from_file_with_params: loading model\n");
  std::string base = c.arg_after("-of");
  if (!ctl.value("no_output", false) && !base.empty()) {
    std::string srt = ctl.value("srt", std::string("1\n00:00:00,000 --> 00:00:02,500\n안녕하세요 고객센터입니다\n\n"
                                                   "2\n00:00:02,500 --> 00:00:05,000\n네 문의드릴게 있어서요\n\n"));
    standin::write_file(base + ".srt", srt);
  }
  standin::finish(ctl);
}
