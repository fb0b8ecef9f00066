// Rows of the statistics, stored-analysis and scoring commands: decode, call
// one store operation, answer its value or its error text.
#include "analysis/agreement.h"
#include "analysis/extract.h"
#include "analysis/metrics.h"
#include "analysis/score.h"
#include "analysis/tone.h"
#include "app/command_groups.h"
#include "pipeline/speakers.h"
#include "store/analyses.h"
#include "store/metrics_overview.h"
#include "store/scoring.h"
#include "store/stats.h"

namespace qedrin::app {

// Each row ties a command name to its argument decoders and a lambda, whose parameters must follow
// the decoders in order and type. db_conn() is called inside the lambda, so the connection is
// looked up when a command runs and not while the table is being filled.
void register_stats_commands(CommandTable& t) {
  using store::db_conn;
  t.sync("data_stats", [] { return store::data_stats(db_conn()); });
  t.sync("ingest_state", [] { return store::ingest_state(db_conn()); });
  t.sync("metrics_overview", args(arg_i64("days")),
         [](std::int64_t days) { return store::metrics_overview(db_conn(), days); });
  t.sync("call_facts", args(arg_i64("id")), [](std::int64_t id) { return store::call_facts(db_conn(), id); });
  t.sync("call_score", args(arg_i64("id")), [](std::int64_t id) { return store::call_score(db_conn(), id); });
  t.sync("call_tone", args(arg_i64("id")), [](std::int64_t id) { return store::call_tone(db_conn(), id); });
  // The tone arrives as JSON text under the key toneJson and is passed on as a string, without
  // being parsed in this row.
  t.sync("save_tone", args(arg_i64("id"), arg_text("toneJson")),
         [](std::int64_t id, std::string tone) { return store::save_tone(db_conn(), id, tone); });
  // Goes through pipeline where the other rows of this group call store directly.
  t.sync("call_metrics", args(arg_i64("id")),
         [](std::int64_t id) { return pipeline::call_metrics_as_shown(db_conn(), id); });
  t.sync("call_human_score", args(arg_i64("id")),
         [](std::int64_t id) { return store::call_human_score(db_conn(), id); });
  // The call's id is read from callId here, while the other single-call rows read it from id;
  // renaming either breaks the requests that carry it.
  t.sync("set_human_verdict", args(arg_i64("callId"), arg_text("code"), arg_text("verdict")),
         [](std::int64_t id, std::string code, std::string verdict) {
           return store::set_human_verdict(db_conn(), id, code, verdict);
         });
  t.sync(
      "calls_for_scoring", args(arg_i64("limit"), arg_bool("includeDone")),
      [](std::int64_t limit, bool include_done) { return store::calls_for_scoring(db_conn(), limit, include_done); });
  t.sync("scoring_progress", [] { return store::scoring_progress(db_conn()); });
  t.sync("score_agreement", [] { return store::score_agreement(db_conn()); });
}

}  // namespace qedrin::app
