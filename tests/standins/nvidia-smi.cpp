// Stand-in for nvidia-smi, started by its bare name from PATH.
//   -L                                                   lists one card
//   --query-gpu=memory.free --format=csv,noheader,nounits  prints "free" lines
// Control: "free" (default "8000\n"), plus the common keys.
#include "standin.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  const auto& ctl = c.start_control;
  standin::common_prelude(c, ctl);
  if (!c.args.empty() && c.args[0] == "-L") {
    standin::write_all(1, "GPU 0: Stand-in Graphics (UUID: GPU-00000000)\n");
  } else {
    standin::write_all(1, ctl.value("free", std::string("8000\n")));
  }
  standin::finish(ctl);
}
