/*
 * Builds the argument specs that rows are declared with, finds argument values in a request, and
 * keeps the rows sorted by name. When a request is bound, decode_arg asks lookup_arg for the value
 * of each keyed argument and passes it to the spec's decoder. Adding and finding share one binary
 * search order, so rows must enter through add.
 */
#include "app/command_table.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace qedrin::app {
namespace {

template <typename U>
ArgSpec<std::optional<U>> optional_of(std::string_view key, std::string_view type_name, Decoder<U> decode) {
  return ArgSpec<std::optional<U>>{key, type_name, ArgPresence::optional,
                                   [decode](const Json& v) -> Result<std::optional<U>> {
                                     // Runs only for a present, non-null value; decode_arg answers
                                     // absent and null with an empty optional itself.
                                     auto r = decode(v);
                                     if (!r.ok()) return std::move(r).take_error();
                                     return std::optional<U>(std::move(r).value());
                                   }};
}

template <typename T>
ArgSpec<T> required(std::string_view key, std::string_view type_name, Decoder<T> decode) {
  return ArgSpec<T>{key, type_name, ArgPresence::required, decode};
}

}  // namespace

ArgSpec<std::int64_t> arg_i64(std::string_view key) { return required(key, "integer", decode_i64); }
ArgSpec<std::uint64_t> arg_u64(std::string_view key) { return required(key, "unsigned integer", decode_u64); }
ArgSpec<std::uint16_t> arg_port(std::string_view key) { return required(key, "port", decode_port); }
ArgSpec<std::string> arg_text(std::string_view key) { return required(key, "text", decode_text); }
ArgSpec<bool> arg_bool(std::string_view key) { return required(key, "boolean", decode_bool); }
ArgSpec<std::optional<std::string>> arg_opt_text(std::string_view key) {
  return optional_of(key, "optional text", decode_text);
}
ArgSpec<std::optional<std::int64_t>> arg_opt_i64(std::string_view key) {
  return optional_of(key, "optional integer", decode_i64);
}
ArgSpec<std::optional<bool>> arg_opt_bool(std::string_view key) {
  return optional_of(key, "optional boolean", decode_bool);
}
ArgSpec<std::vector<TextPair>> arg_text_pairs(std::string_view key) {
  return required(key, "list of text pairs", decode_text_pairs);
}
ArgSpec<std::vector<std::int64_t>> arg_i64_list(std::string_view key) {
  return required(key, "list of integers", decode_i64_list);
}
// The empty key and null decoder are never used: decode_arg recognises the Origin and Take types
// first and fills them from the request.
ArgSpec<Origin> arg_app() { return ArgSpec<Origin>{"", "application handle", ArgPresence::origin, nullptr}; }
ArgSpec<Take> arg_take() { return ArgSpec<Take>{"", "items taken", ArgPresence::origin, nullptr}; }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

namespace detail {

Result<const Json*> lookup_arg(const CommandRequest& req, std::string_view command, std::string_view key,
                               bool optional) {
  // Refuses optional arguments too, since a byte body has no keys to look up.
  if (req.bytes) {
    return err(invalid_args_text(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  if (req.args.is_object()) {
    auto it = req.args.find(key);
    // Points into req.args, so the request must outlive the result. A JSON null counts as found
    // here.
    if (it != req.args.end()) return &*it;
  }
  // Arguments that are not an object end up here as well, as if the key were absent.
  if (optional) return static_cast<const Json*>(nullptr);
  return err(invalid_args_text(key, command, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace detail

namespace {
using RowPtr = std::shared_ptr<const CommandRow>;
bool name_before(const RowPtr& row, std::string_view name) { return row->name < name; }
}  // namespace

std::shared_ptr<const CommandRow> CommandTable::find_shared(std::string_view name) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), name, name_before);
  // lower_bound gives the first name not less than the one sought: with rows "a" and "c", a search
  // for "b" lands on "c", so equality must still be checked.
  if (it == rows_.end() || (*it)->name != name) return nullptr;
  return *it;
}

// The raw pointer stays valid while the table holds the row; later additions move only the shared
// pointers, not the rows.
const CommandRow* CommandTable::find(std::string_view name) const { return find_shared(name).get(); }

void CommandTable::add(CommandRow row) {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), std::string_view(row.name), name_before);
  if (it != rows_.end() && (*it)->name == row.name) throw std::logic_error("command registered twice: " + row.name);
  // Inserting at the search position keeps the order that find_shared relies on.
  rows_.insert(it, std::make_shared<const CommandRow>(std::move(row)));
}

}  // namespace qedrin::app
