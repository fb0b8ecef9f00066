// Rows of the engine-server commands.
#include "app/command_groups.h"
#include "engines/resident.h"

namespace qedrin::app {

void register_engines_commands(CommandTable& t) {
  t.sync("stop_resident_servers", [] { engines::stop_resident_servers(); });
}

}  // namespace qedrin::app
