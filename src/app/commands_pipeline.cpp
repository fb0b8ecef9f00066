// Rows of the processing commands: one recording, the batch runs, the
// analysis backlog, the plain-language search, the speaker labels and the
// engines. Progress reaches the page only as events.
#include "app/command_groups.h"
#include "engines/engine_run.h"
#include "engines/resident.h"
#include "pipeline/ask.h"
#include "pipeline/backlog.h"
#include "pipeline/batch.h"
#include "pipeline/job.h"
#include "pipeline/speakers.h"
#include "store/store.h"

namespace qedrin::app {

// Connects the page to the processing pipeline and the engines. Long work, from one recording to
// whole batches, is registered with async_blocking, while cancel and status rows are plain sync
// rows, apart from the runs they act on. Rows with arg_app() get an Origin first that their
// lambdas ignore; it must keep its place or the later arguments shift. Engine and model names
// travel as plain strings from descriptor to lambda to struct in one fixed order.
void register_pipeline_commands(CommandTable& t) {
  using store::db_conn;
  t.async_blocking(
      "process_call",
      args(arg_app(), arg_text("audioPath"), arg_text("asrEngine"), arg_text("asrModel"), arg_text("asrMmproj"),
           arg_text("gemmaModel")),
      [](Origin, std::string audio, std::string engine, std::string model, std::string mmproj, std::string gemma) {
        // Five strings fill PipelineJob by position, so reordering its fields would still compile
        // but send, say, the model path as the engine.
        return pipeline::run_pipeline_job(pipeline::PipelineJob{audio, engine, model, mmproj, gemma});
      });
  t.async_blocking(
      "process_all",
      args(arg_app(), arg_text("asrEngine"), arg_text("asrModel"), arg_text("asrMmproj"), arg_text("gemmaModel")),
      [](Origin, std::string engine, std::string model, std::string mmproj, std::string gemma) {
        // No ids are passed: run_unfinished_batch finds its own calls, and the page supplies just
        // the four names.
        return pipeline::run_unfinished_batch(db_conn(), pipeline::BatchNames{engine, model, mmproj, gemma});
      });
  t.async_blocking("process_batch",
                   args(arg_app(), arg_i64_list("ids"), arg_text("asrEngine"), arg_text("asrModel"),
                        arg_text("asrMmproj"), arg_text("gemmaModel")),
                   [](Origin, std::vector<std::int64_t> ids, std::string engine, std::string model, std::string mmproj,
                      std::string gemma) {
                     // Here the page picks the calls. The list is handed over as decoded, with no
                     // check for empty or repeated ids at this level.
                     return pipeline::run_batch(db_conn(), ids, pipeline::BatchNames{engine, model, mmproj, gemma});
                   });
  t.async_blocking("extract_facts_backlog", args(arg_app(), arg_text("gemmaModel"), arg_i64("limit")),
                   [](Origin, std::string gemma, std::int64_t limit) {
                     // The limit is a plain number, so the page must send one, unlike ask_calls
                     // below, where it may be left out.
                     return pipeline::extract_facts_backlog(db_conn(), gemma, limit);
                   });
  t.sync("is_batch_running", [] { return pipeline::is_batch_running(); });
  t.sync("cancel_batch", [] { pipeline::cancel_batch(); });
  // Goes straight to the engines, whereas cancel_batch goes through the pipeline; the two rows are
  // separate requests.
  t.sync("cancel_call", [] { engines::cancel_call(); });
  t.sync("stop_resident_servers", [] { engines::stop_resident_servers(); });

  // The question goes to the language model; the reply is the search filter
  // with the calls found.
  t.async_blocking("ask_calls", args(arg_app(), arg_text("question"), arg_text("gemmaModel"), arg_opt_i64("limit")),
                   [](const Origin&, std::string question, std::string gemma_model, std::optional<std::int64_t> limit) {
                     return pipeline::ask_calls(question, gemma_model, limit);
                   });
  t.sync("relabel_speakers", [] { return pipeline::relabel_speakers(); });
}

}  // namespace qedrin::app
