#pragma once
// The command table: one row per page command, its metadata beside its body.
//
// How to add a row
// ----------------
// Rows live one file per command group (app/commands_<group>.cpp), each file
// with one `void register_<group>_commands(CommandTable& t)` that is listed in
// app/command_groups.{h,cpp}. A row names the command, its mode, its
// arguments in decoding order (key and type), and the body:
//
//   t.sync("get_call", args(arg_i64("id")),
//          [](std::int64_t id) { return store::get_call(id); });
//   t.sync("set_call_category", args(arg_i64("callId"), arg_opt_text("category")),
//          [](std::int64_t id, std::optional<std::string> c) { return store::set_call_category(id, c); });
//   t.sync("is_batch_running", [] { return pipeline::is_batch_running(); });
//   t.async("open_consultation_window", args(arg_app(), arg_opt_text("phone"), ...), body);
//   t.async_blocking("process_call", args(arg_app(), arg_text("audioPath"), ...), body);
//   t.async_blocking("convert_existing_opus", claims(intake::OPUS_RUN), body);
//
// The body's parameters are the decoded values, in the order of args(...):
//   arg_i64 -> std::int64_t      arg_u64 -> std::uint64_t    arg_port -> std::uint16_t
//   arg_text -> std::string      arg_bool -> bool            arg_opt_text -> std::optional<std::string>
//   arg_opt_i64 -> std::optional<std::int64_t>               arg_opt_bool -> std::optional<bool>
//   arg_text_pairs -> std::vector<TextPair>                  arg_i64_list -> std::vector<std::int64_t>
//   arg_record<T>(key, decode) -> T   (records and lists of records: customer, download items)
//   arg_app() -> Origin   (the requesting window and the windows; never read from the arguments)
//   arg_take() -> Take    (how many items of an array answer the page uses; beside the arguments)
//
// The body returns its value and the row turns it into the reply:
//   void, Unit, Status, nullptr    -> null
//   Result<T>                      -> T as below, or the error text unchanged
//   std::optional<T>               -> null when empty
//   ReplyBytes                     -> a raw byte body (read_call_audio)
//   anything nlohmann can write    -> that JSON (records need to_json(ordered_json&, const T&))
//
// Modes: `sync` runs on the thread that delivers the request. `async` becomes a
// detached task on the async runtime that decodes and runs the body there; the
// body must not block. `async_blocking` decodes in such a task and then runs
// the body on the blocking pool (long work: batches, downloads, processing).
// Every request is answered exactly once, also when a body throws.
//
// A row that starts a long run names it with claims(KIND) (a RunKind of the
// run's owner): the table claims the run just before the body and releases it
// when the body returns; while another run holds it the row answers the
// kind's refusal and the body does not run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/args.h"
#include "app/command.h"
#include "core/result.h"
#include "core/run_flags.h"

namespace qedrin::app {

// The application handle of a request: the window that sent it and, through
// it, the application's windows.
struct Origin {
  std::string window_label;
  std::shared_ptr<WindowHost> windows;
};

// The first `first` items of an array answer are all the page uses (none set:
// all of them); a body may read only those.
struct Take {
  std::optional<std::size_t> first;
};

enum class ArgPresence { required, optional, origin };

template <typename T>
struct ArgSpec {
  using value_type = T;
  std::string_view key;
  std::string_view type_name;
  ArgPresence presence = ArgPresence::required;
  // Decodes a present value (for optional arguments: a present, non-null one).
  std::function<Result<T>(const Json&)> decode;
};

ArgSpec<std::int64_t> arg_i64(std::string_view key);
ArgSpec<std::uint64_t> arg_u64(std::string_view key);
ArgSpec<std::uint16_t> arg_port(std::string_view key);
ArgSpec<std::string> arg_text(std::string_view key);
ArgSpec<bool> arg_bool(std::string_view key);
ArgSpec<std::optional<std::string>> arg_opt_text(std::string_view key);
ArgSpec<std::optional<std::int64_t>> arg_opt_i64(std::string_view key);
ArgSpec<std::optional<bool>> arg_opt_bool(std::string_view key);
ArgSpec<std::vector<TextPair>> arg_text_pairs(std::string_view key);
ArgSpec<std::vector<std::int64_t>> arg_i64_list(std::string_view key);
ArgSpec<Origin> arg_app();
ArgSpec<Take> arg_take();

// A record (or a list of records) decoded by the owner's own decoder, whose
// error text becomes the detail of the argument error.
template <typename T, typename Decode>
ArgSpec<T> arg_record(std::string_view key, std::string_view type_name, Decode decode) {
  return ArgSpec<T>{key, type_name, ArgPresence::required, std::move(decode)};
}

template <typename... T>
struct ArgList {
  std::tuple<ArgSpec<T>...> specs;
};

template <typename... T>
ArgList<T...> args(ArgSpec<T>... specs) {
  return ArgList<T...>{std::tuple<ArgSpec<T>...>(std::move(specs)...)};
}

// "invalid args `KEY` for command `CMD`: DETAIL"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

namespace detail {

// Where the value of a key stands in the request: nullptr when absent (only
// for optional arguments), else the value; the missing-key and bytes-payload
// rejections as errors.
Result<const Json*> lookup_arg(const CommandRequest& req, std::string_view command, std::string_view key,
                               bool optional);

template <typename T>
Result<T> decode_arg(const ArgSpec<T>& spec, const CommandRequest& req, std::string_view command) {
  if constexpr (std::is_same_v<T, Origin>) {
    return Origin{req.window_label, req.windows};
  } else if constexpr (std::is_same_v<T, Take>) {
    return Take{req.take};
  } else {
    const bool optional = spec.presence == ArgPresence::optional;
    auto found = lookup_arg(req, command, spec.key, optional);
    if (!found.ok()) return std::move(found).take_error();
    const Json* value = *found;
    if (value == nullptr || (optional && value->is_null())) return T{};
    auto decoded = spec.decode(*value);
    if (!decoded.ok()) return err(invalid_args_text(spec.key, command, decoded.error()));
    return decoded;
  }
}

// Decodes the arguments in table order; the first failure ends decoding.
template <typename... T>
Result<std::tuple<T...>> decode_args(const std::tuple<ArgSpec<T>...>& specs, const CommandRequest& req,
                                     std::string_view command) {
  std::tuple<std::optional<T>...> slots;
  std::optional<Error> failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (failure) return;
          auto r = decode_arg(std::get<I>(specs), req, command);
          if (r.ok())
            std::get<I>(slots).emplace(std::move(r).value());
          else
            failure = std::move(r).take_error();
        }(),
        ...);
  }
  (std::index_sequence_for<T...>{});
  if (failure) return std::move(*failure);
  return std::apply([](auto&... slot) { return std::tuple<T...>(std::move(*slot)...); }, slots);
}

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename R>
CommandReply to_reply(R&& r) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<D, CommandReply> || std::is_same_v<D, ReplyOk> || std::is_same_v<D, ReplyText> ||
                std::is_same_v<D, ReplyBytes> || std::is_same_v<D, ReplyError>) {
    return CommandReply(std::forward<R>(r));
  } else if constexpr (is_result<D>::value) {
    if (!r.ok()) return ReplyError{r.error()};
    return to_reply(std::move(r).value());
  } else if constexpr (std::is_same_v<D, Unit> || std::is_same_v<D, std::nullptr_t>) {
    return ReplyOk{Json(nullptr)};
  } else if constexpr (is_optional<D>::value) {
    if (!r) return ReplyOk{Json(nullptr)};
    return to_reply(std::move(*r));
  } else {
    return ReplyOk{Json(std::forward<R>(r))};
  }
}

}  // namespace detail

enum class CommandMode { sync, async, async_blocking };

struct ArgInfo {
  std::string key;
  std::string type_name;
};

// A request whose arguments are decoded and bound to the body; running it
// runs the body and makes the reply (it may throw; the dispatcher catches).
using BoundCommand = std::function<CommandReply()>;

// The long run a row starts, claimed by the table around its body.
struct Claims {
  const RunKind* kind;
};
inline Claims claims(const RunKind& kind) { return Claims{&kind}; }

struct CommandRow {
  std::string name;
  CommandMode mode = CommandMode::sync;
  std::vector<ArgInfo> arguments;
  const RunKind* run = nullptr;
  std::function<Result<BoundCommand>(const CommandRequest&)> bind;
};

class CommandTable {
 public:
  template <typename... T, typename Body>
  void sync(std::string_view name, ArgList<T...> list, Body body) {
    add(make_row(name, CommandMode::sync, nullptr, std::move(list), std::move(body)));
  }
  template <typename Body>
  void sync(std::string_view name, Body body) {
    sync(name, args(), std::move(body));
  }
  template <typename... T, typename Body>
  void async(std::string_view name, ArgList<T...> list, Body body) {
    add(make_row(name, CommandMode::async, nullptr, std::move(list), std::move(body)));
  }
  template <typename Body>
  void async(std::string_view name, Body body) {
    async(name, args(), std::move(body));
  }
  template <typename... T, typename Body>
  void async_blocking(std::string_view name, ArgList<T...> list, Body body) {
    add(make_row(name, CommandMode::async_blocking, nullptr, std::move(list), std::move(body)));
  }
  template <typename Body>
  void async_blocking(std::string_view name, Body body) {
    async_blocking(name, args(), std::move(body));
  }
  template <typename... T, typename Body>
  void async_blocking(std::string_view name, Claims run, ArgList<T...> list, Body body) {
    add(make_row(name, CommandMode::async_blocking, run.kind, std::move(list), std::move(body)));
  }
  template <typename Body>
  void async_blocking(std::string_view name, Claims run, Body body) {
    async_blocking(name, run, args(), std::move(body));
  }

  // The row of exactly this name (bytes compared, nothing trimmed), or null.
  // Allocates nothing.
  const CommandRow* find(std::string_view name) const;
  const std::vector<std::shared_ptr<const CommandRow>>& rows() const { return rows_; }

  // See dispatch_command (app/dispatcher.h).
  bool dispatch(CommandRequest req, ReplyFn reply) const;

 private:
  std::shared_ptr<const CommandRow> find_shared(std::string_view name) const;
  // Names are unique; a second row of one name is a programming error.
  void add(CommandRow row);

  template <typename... T, typename Body>
  static CommandRow make_row(std::string_view name, CommandMode mode, const RunKind* claimed, ArgList<T...> list,
                             Body body) {
    static_assert(std::is_invocable_v<Body&, T...>, "the body's parameters must match the row's arguments");
    CommandRow row;
    row.name = std::string(name);
    row.mode = mode;
    row.run = claimed;
    std::apply(
        [&](const auto&... spec) {
          (row.arguments.push_back(ArgInfo{std::string(spec.key), std::string(spec.type_name)}), ...);
        },
        list.specs);
    row.bind = [command = row.name, specs = std::move(list.specs), body = std::make_shared<Body>(std::move(body)),
                claimed](const CommandRequest& req) -> Result<BoundCommand> {
      auto values = detail::decode_args<T...>(specs, req, command);
      if (!values.ok()) return std::move(values).take_error();
      return BoundCommand([body, claimed, bound = std::move(values).value()]() mutable -> CommandReply {
        std::optional<RunClaim> claim;
        if (claimed) {
          auto got = claim_run(*claimed);
          if (!got.ok()) return ReplyError{got.error()};
          claim.emplace(std::move(got).value());
        }
        using R = decltype(std::apply(*body, std::move(bound)));
        if constexpr (std::is_void_v<R>) {
          std::apply(*body, std::move(bound));
          return ReplyOk{Json(nullptr)};
        } else {
          return detail::to_reply(std::apply(*body, std::move(bound)));
        }
      });
    };
    return row;
  }

  // Sorted by name; shared so that a task can outlive the table that made it.
  std::vector<std::shared_ptr<const CommandRow>> rows_;
};

}  // namespace qedrin::app
