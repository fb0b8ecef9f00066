// Row of the plain-language call search: the question goes to the language
// model on the blocking pool and the reply is the search filter with the
// calls found.
#include "app/command_groups.h"
#include "pipeline/ask.h"

namespace qedrin::app {

void register_ask_commands(CommandTable& t) {
  t.async_blocking("ask_calls", args(arg_app(), arg_text("question"), arg_text("gemmaModel"), arg_opt_i64("limit")),
                   [](const Origin&, std::string question, std::string gemma_model,
                      std::optional<std::int64_t> limit) -> Result<Json> {
                     auto r = pipeline::ask_calls(question, gemma_model, limit);
                     if (!r.ok()) return std::move(r).take_error();
                     return analysis::ask_result_json(*r);
                   });
}

}  // namespace qedrin::app
