// Stand-in for the llama.cpp completion program (also placed as llama-cli):
//   -m model -p prompt -c 8192 -n 512 -ngl 99 -no-cnv -t threads
// Echoes the prompt, then the answer and "[end of text]". Control: "content"
// (the answer), "no_echo", plus the common keys.
#include "standin.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  const auto& ctl = c.start_control;
  standin::common_prelude(c, ctl);
  standin::write_all(2, "llama_model_loader: loaded meta data\n");
  std::string out;
  if (!ctl.value("no_echo", false)) out += c.arg_after("-p");
  out += ctl.value("content", std::string("상담 요약: 제품 문의 통화입니다."));
  out += " [end of text]\n";
  standin::write_all(1, out);
  standin::finish(ctl);
}
