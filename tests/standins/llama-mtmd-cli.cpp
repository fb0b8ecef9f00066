// Stand-in for llama.cpp's multimodal program used for speech recognition:
//   -m model --mmproj projector --audio wav -p "Transcribe this audio." -ngl 99 -t threads
// Prints only the transcript on standard output. Control: "transcript", plus
// the common keys.
#include "standin.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  const auto& ctl = c.start_control;
  standin::common_prelude(c, ctl);
  std::string wav = c.arg_after("--audio");
  if (!standin::file_exists(wav)) {
    standin::write_all(2, "failed to load audio file\n");
    std::_Exit(1);
  }
  standin::write_all(2, "mtmd_init: loading projector\n");
  standin::write_all(1, ctl.value("transcript", std::string("안녕하세요 주문 관련해서 전화드렸습니다.")) + "\n");
  standin::finish(ctl);
}
