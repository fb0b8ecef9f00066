// Rows of the speaker commands.
#include "app/command_groups.h"
#include "pipeline/speakers.h"

namespace qedrin::app {

void register_speakers_commands(CommandTable& t) {
  t.sync("relabel_speakers", [] { return pipeline::relabel_speakers(); });
}

}  // namespace qedrin::app
