// Stand-in for the embedded Python of the speaker-separation environment.
//   python script.py in.wav out.json   writes "speakers" (a DiarOut document)
//   python -c "..."                    prints "probe" (default "cpu")
//   python -m pip ...                  only logs
//   python get-pip.py ...              only logs
// Control: "speakers" (JSON text written to the output), "no_output", plus
// the common keys. HF_TOKEN is logged.
#include "standin.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  auto ctl = c.control();
  standin::common_prelude(c, ctl);
  if (!c.args.empty() && c.args[0] == "-c") {
    standin::write_all(1, ctl.value("probe", std::string("cpu")));
  } else if (c.args.size() >= 3 && c.args[0].size() > 3 && c.args[0].substr(c.args[0].size() - 3) == ".py" &&
             !ctl.value("no_output", false)) {
    std::string doc = ctl.value("speakers",
                                std::string("{\"segments\": [{\"start\": 0.0, \"end\": 2.5, \"speaker\": \"SPEAKER_00\"}, "
                                            "{\"start\": 2.5, \"end\": 5.0, \"speaker\": \"SPEAKER_01\"}]}"));
    standin::write_file(c.args[2], doc);
    standin::write_all(2, "diarize: CPU (CUDA torch 미설치)\n");
  }
  standin::finish(ctl);
}
