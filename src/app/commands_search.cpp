// Rows of the search and watch-word commands: decode, call one store
// operation, answer its value or its error text.
#include "app/command_groups.h"
#include "store/search.h"
#include "store/serials.h"
#include "store/watch_words.h"

namespace qedrin::app {

namespace {

// A list of calls goes out as text written from its records (calls_json_text).
CommandReply calls_reply(Result<std::vector<store::Call>> calls) {
  // The check must come before the dereference below, as a failed result holds no list.
  if (!calls.ok()) return ReplyError{calls.error()};
  // An empty list takes this path too, so finding nothing is a normal reply and not an error.
  return ReplyText{store::calls_json_text(*calls)};
}

}  // namespace

// Registers the searches and the watch-word commands. Rows answering a list of calls pass through
// calls_reply, while calls_by_serial and the watch-word rows return the store's result directly,
// so a new row has to pick the form its page expects.
void register_search_commands(CommandTable& t) {
  using store::db_conn;
  using OptText = std::optional<std::string>;
  // The word plan is fixed to kAuto, so the page cannot choose it; only the `first` part of the
  // take argument reaches the store.
  t.sync("search_calls", args(arg_text("query"), arg_take()), [](std::string query, Take take) {
    return calls_reply(store::search_calls(db_conn(), query, store::WordPlan::kAuto, take.first));
  });
  // Six optional texts of one type fill the store's filter by position: phone, name, content,
  // from, to, category. Swapping two compiles and filters on the wrong field. An unset one stays
  // nullopt, distinct from an empty text.
  t.sync("search_calls_advanced",
         args(arg_opt_text("phone"), arg_opt_text("name"), arg_opt_text("content"), arg_opt_text("dateFrom"),
              arg_opt_text("dateTo"), arg_opt_text("category")),
         [](OptText phone, OptText name, OptText content, OptText from, OptText to, OptText category) {
           return calls_reply(
               store::search_calls_advanced(db_conn(), {std::move(phone), std::move(name), std::move(content),
                                                        std::move(from), std::move(to), std::move(category)}));
         });
  t.sync("list_by_phone", args(arg_text("phone")),
         [](std::string phone) { return calls_reply(store::list_by_phone(db_conn(), phone)); });
  // excludeId lets a page showing one call leave it out of the matches; without it nullopt goes
  // down.
  t.sync("calls_by_serial", args(arg_text("serial"), arg_opt_i64("excludeId")),
         [](std::string serial, std::optional<std::int64_t> exclude) {
           return store::calls_by_serial(db_conn(), serial, exclude);
         });
  t.sync("add_keyword", args(arg_text("word")), [](std::string word) { return store::add_keyword(db_conn(), word); });
  t.sync("remove_keyword", args(arg_text("word")),
         [](std::string word) { return store::remove_keyword(db_conn(), word); });
  t.sync("list_keywords", [] { return store::list_keywords(db_conn()); });
  // Days come before the limit, and both are 64-bit numbers, so a swap would pass unnoticed: 7 and
  // 50 would become 50 days and 7 rows.
  t.sync("keyword_alerts", args(arg_i64("days"), arg_i64("limit")),
         [](std::int64_t days, std::int64_t limit) { return store::keyword_alerts(db_conn(), days, limit); });
}

}  // namespace qedrin::app
