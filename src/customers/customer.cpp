/*
 * Reads, writes and looks up customer records. One table of fields pairs each key with a member of
 * Customer, and JSON output, JSON input and row reading all walk it, so those three agree on names
 * and types; the INSERT and UPDATE statements in save_customer list their columns by hand and must
 * be kept in step with it. Lookup by number comes in two forms: get_customer_by_phone compares
 * digits and also knows the extra numbers, while find_customer_by_phones matches the stored text
 * of two columns. The last functions work on a connection the caller already holds.
 */
#include "customers/customer.h"

#include <array>
#include <variant>

#include "core/phone.h"
#include "core/utf8.h"
#include "customers/merge.h"
#include "customers/rows.h"
#include "customers/schema.h"
#include "store/calls.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using store::Database;
using store::Statement;

// One field of the record: its key (also the column) and where it lives.
struct Field {
  // The keys are string literals, so these views stay valid for the whole run of the program.
  std::string_view key;
  // The alternative held here is also the field's type rule: the two optional kinds accept null,
  // while plain text and bool do not and are required in a JSON object.
  std::variant<std::optional<std::int64_t> Customer::*, OptText Customer::*, std::string Customer::*, bool Customer::*>
      member;
};

// Has to equal the number of entries in the table below. One entry too many does not compile, but
// one too few leaves a blank key with a null member pointer that the loops would then follow.
constexpr std::size_t kFieldCount = 19;

// The order of entries is part of the JSON input format: customer_from_json reads an array by
// position, so moving an entry changes what such an array means.
const std::array<Field, kFieldCount>& fields() {
  static const std::array<Field, kFieldCount> table{{
      {"id", &Customer::id},
      {"customer_no", &Customer::customer_no},
      {"name", &Customer::name},
      {"phone", &Customer::phone},
      {"mobile", &Customer::mobile},
      {"email", &Customer::email},
      {"birth_date", &Customer::birth_date},
      {"gender", &Customer::gender},
      {"type", &Customer::type},
      {"business_no", &Customer::business_no},
      {"postal_code", &Customer::postal_code},
      {"address1", &Customer::address1},
      {"address2", &Customer::address2},
      {"marketing_consent", &Customer::marketing_consent},
      {"sms_consent", &Customer::sms_consent},
      {"email_consent", &Customer::email_consent},
      {"vip_level", &Customer::vip_level},
      {"notes", &Customer::notes},
      {"extra_phones", &Customer::extra_phones},
  }};
  return table;
}

// Decodes one value into its field under the field's type rule.
Status decode_field(const Field& f, const Json& v, Customer& out) {
  // The visit picks one branch at compile time for each member type, so a new type in the variant
  // needs its own branch here, in read_customer_row and possibly in customer_to_json.
  return std::visit(
      [&](auto member) -> Status {
        using M = std::remove_cvref_t<decltype(out.*member)>;
        if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
          if (v.is_null()) {
            out.*member = std::nullopt;
          } else if (auto n = json_as_int64(v)) {
            out.*member = *n;
          } else if (v.is_number_unsigned()) {
            // Reached by a whole number too large for the field, such as 9223372036854775808,
            // which is one above the largest signed 64-bit value. It is reported as a bad value
            // rather than a wrong type.
            return err("invalid value: " + describe_json_value(v) + ", expected i64");
          } else {
            return invalid_type(v, "i64");
          }
        } else if constexpr (std::is_same_v<M, OptText>) {
          if (v.is_null()) {
            out.*member = std::nullopt;
          } else if (v.is_string()) {
            out.*member = v.get<std::string>();
          } else {
            return invalid_type(v, "a string");
          }
        } else if constexpr (std::is_same_v<M, std::string>) {
          if (!v.is_string()) return invalid_type(v, "a string");
          out.*member = v.get<std::string>();
        } else {
          if (!v.is_boolean()) return invalid_type(v, "a boolean");
          out.*member = v.get<bool>();
        }
        return ok_status();
      },
      f.member);
}

bool is_required(const Field& f) {
  return std::holds_alternative<std::string Customer::*>(f.member) ||
         std::holds_alternative<bool Customer::*>(f.member);
}

// Column positions of one SELECT * result, looked up once per statement.
struct Columns {
  // Slot i belongs to fields()[i], so the table and this array are always walked with the same
  // index.
  std::array<int, kFieldCount> index{};
  explicit Columns(const Statement& stmt) {
    for (std::size_t i = 0; i < kFieldCount; ++i) index[i] = stmt.column_index(fields()[i].key);
  }
};

// The first unreadable column fails the whole row, and read_customers then leaves that customer
// out.
Result<Customer> read_customer_row(const Statement& stmt, const Columns& cols) {
  Customer c;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const int col = cols.index[i];
    Status read = std::visit(
        [&](auto member) -> Status {
          using M = std::remove_cvref_t<decltype(c.*member)>;
          if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
            auto v = store::opt_int_at(stmt, col);
            if (!v.ok()) return err(v.error());
            c.*member = *v;
          } else if constexpr (std::is_same_v<M, OptText>) {
            auto v = store::opt_text_at(stmt, col);
            if (!v.ok()) return err(v.error());
            c.*member = std::move(*v);
          } else if constexpr (std::is_same_v<M, std::string>) {
            auto v = store::text_at(stmt, col);
            if (!v.ok()) return err(v.error());
            c.*member = std::move(*v);
          } else {
            auto v = store::int_at(stmt, col);
            if (!v.ok()) return err(v.error());
            c.*member = *v != 0;
          }
          return ok_status();
        },
        fields()[i].member);
    if (!read.ok()) return err(read.error());
  }
  return c;
}

// Reads rows until the end; unreadable rows are left out. A failing first
// step is the answer's error; a later one ends the list with what was read.
Result<std::vector<Customer>> read_customers(Statement& stmt) {
  std::vector<Customer> out;
  const Columns cols(stmt);
  bool first = true;
  while (true) {
    auto row = stmt.step();
    if (!row.ok()) {
      // With no row read yet there is nothing useful to return, so the error goes up. After one
      // good step the same error ends the list quietly, and the caller cannot tell it from a
      // complete one.
      if (first) return err(row.error());
      return out;
    }
    first = false;
    if (!*row) return out;
    if (auto c = read_customer_row(stmt, cols); c.ok()) out.push_back(std::move(*c));
  }
}

// Both sides are compared as digits, so a stored "010-1234" equals "0101234". Empty digits match
// nothing here, which keeps a field without digits from matching.
bool has_digits(const OptText& text, const std::string& digits) {
  return text && !digits.empty() && digits_only(*text) == digits;
}

// Expects non-empty digits, as get_customer_by_phone ensures: the loop below has no such check,
// and an empty piece of extra_phones would equal an empty search.
bool matches_phone(const Customer& c, const std::string& digits) {
  if (has_digits(c.phone, digits) || has_digits(c.mobile, digits)) return true;
  if (!c.extra_phones) return false;
  std::string_view rest = *c.extra_phones;
  while (true) {
    const auto comma = rest.find(',');
    // Without a comma, substr takes all that is left. For "02-11,010-22" the pieces are "02-11"
    // and then "010-22", after which the missing comma ends the search.
    if (digits_only(rest.substr(0, comma)) == digits) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

Json customer_to_json(const Customer& c) {
  Json out = Json::object();
  for (const Field& f : fields()) {
    std::visit(
        [&](auto member) {
          using M = std::remove_cvref_t<decltype(c.*member)>;
          // Optional fields are written even when unset, as null, so the object has the same 19
          // keys for every customer.
          if constexpr (std::is_same_v<M, std::optional<std::int64_t>> || std::is_same_v<M, OptText>) {
            out[std::string(f.key)] = or_null(c.*member);
          } else {
            out[std::string(f.key)] = c.*member;
          }
        },
        f.member);
  }
  return out;
}

void to_json(Json& out, const Customer& c) { out = customer_to_json(c); }

// Accepts an array with exactly one value per field, in table order, or an object with keys in any
// order. Unknown keys are ignored, and the first value that fails its type rule ends the decoding
// with that error.
Result<Customer> customer_from_json(const Json& value) {
  Customer c;
  if (value.is_array()) {
    if (value.size() < kFieldCount) {
      return err("invalid length " + std::to_string(value.size()) + ", expected struct Customer with 19 elements");
    }
    if (value.size() > kFieldCount) {
      return err("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) QEDRIN_TRY_STATUS(decode_field(fields()[i], value[i], c));
    return c;
  }
  if (!value.is_object()) return invalid_type(value, "struct Customer");
  std::array<bool, kFieldCount> seen{};
  for (const auto& [key, v] : value.items()) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (fields()[i].key != key) continue;
      QEDRIN_TRY_STATUS(decode_field(fields()[i], v, c));
      seen[i] = true;
      break;
    }
  }
  // Only the object form needs this check, since an array of the right length has a value for each
  // field. A missing optional key keeps the default of Customer, but a missing text or bool would
  // pass for real data.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!seen[i] && is_required(fields()[i])) return err("missing field `" + std::string(fields()[i].key) + "`");
  }
  return c;
}

// With an id the row is updated, without one it is inserted; either way the id comes back.
// customer_no is not taken from the given record in either case.
Result<std::int64_t> save_customer(store::Store& db, const Customer& c) {
  const std::string name(trim(c.name));
  if (name.empty()) return err("이름은 필수입니다");
  const auto flag = [](bool b) { return static_cast<std::int64_t>(b ? 1 : 0); };
  return db.with([&](Database& conn) -> Result<std::int64_t> {
    if (c.id) {
      // The customer screen merges its notes just before (with the base it
      // read); a line the paired phone filed since then is kept, not
      // overwritten by this save.
      std::optional<std::string> notes = c.notes;
      // If this read gives no row, the notes go on as sent. For a deleted customer the UPDATE then
      // changes nothing, and the check after it reports that.
      if (auto stored = store::one_row(conn, "SELECT COALESCE(notes,'') FROM customers WHERE id=?1", *c.id);
          stored.ok()) {
        auto text = store::text_at(*stored, 0);
        if (!text.ok()) return err(text.error());
        const std::string sent = c.notes.value_or("");
        // The notes are replaced only when the merge differs from what was sent. Unset notes that
        // merge to an empty text therefore stay unset instead of becoming an empty string.
        if (std::string kept = three_way_merge(sent, *text, sent); kept != sent) notes = std::move(kept);
      }
      auto stmt = conn.prepare(
          "UPDATE customers SET name=?2, phone=?3, mobile=?4, email=?5, birth_date=?6, gender=?7,\n"
          "    type=?8, business_no=?9, postal_code=?10, address1=?11, address2=?12,\n"
          "    marketing_consent=?13, sms_consent=?14, email_consent=?15, vip_level=?16, notes=?17,\n"
          "    extra_phones=?18, updated_at=datetime('now')\n"
          "    WHERE id=?1");
      if (!stmt.ok()) return err(stmt.error());
      QEDRIN_TRY_STATUS(stmt->bind_all(*c.id, name, c.phone, c.mobile, c.email, c.birth_date, c.gender, c.type,
                                       c.business_no, c.postal_code, c.address1, c.address2, flag(c.marketing_consent),
                                       flag(c.sms_consent), flag(c.email_consent), c.vip_level, notes, c.extra_phones));
      QEDRIN_TRY_STATUS(stmt->run());
      // Deleted in another window meanwhile: say so instead of dropping the edit.
      if (conn.changes() == 0) return err(std::string(kNoSuchCustomer));
      return *c.id;
    }
    auto stmt = conn.prepare(
        "INSERT INTO customers(name, phone, mobile, email, birth_date, gender, type, business_no,\n"
        "    postal_code, address1, address2, marketing_consent, sms_consent, email_consent,\n"
        "    vip_level, notes, extra_phones)\n"
        "    VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind_all(name, c.phone, c.mobile, c.email, c.birth_date, c.gender, c.type, c.business_no,
                                     c.postal_code, c.address1, c.address2, flag(c.marketing_consent),
                                     flag(c.sms_consent), flag(c.email_consent), c.vip_level, c.notes, c.extra_phones));
    QEDRIN_TRY_STATUS(stmt->run());
    // The number is built from the row's own id, so it can only be set after the insert, and the
    // id must be read before the next statement. Id 42 gives C000042; an id of more than six
    // digits is written in full.
    const std::int64_t id = last_insert_id(conn);
    // A failed numbering leaves the row without a number; the save still stands.
    (void)store::run_write(
        conn, "UPDATE customers SET customer_no = 'C' || printf('%06d', id) WHERE id=?1 AND customer_no IS NULL", id);
    return id;
  });
}

// A blank query lists customers by name, anything else searches four columns for the text. Both
// stop at 500 rows, so a longer result is cut without notice.
Result<std::vector<Customer>> list_customers(store::Store& db, std::string_view query) {
  const std::string_view q = trim(query);
  return db.read([&](Database& conn) -> Result<std::vector<Customer>> {
    if (q.empty()) {
      auto stmt = conn.prepare("SELECT * FROM customers ORDER BY name ASC LIMIT 500");
      if (!stmt.ok()) return err(stmt.error());
      return read_customers(*stmt);
    }
    // % and _ in the query keep their LIKE meaning: "%" lists every customer.
    // The pattern is still a bound parameter, so it cannot change the statement.
    auto stmt = conn.prepare(
        "SELECT * FROM customers\n"
        "    WHERE name LIKE ?1 OR phone LIKE ?1 OR mobile LIKE ?1 OR customer_no LIKE ?1\n"
        "    ORDER BY name ASC LIMIT 500");
    if (!stmt.ok()) return err(stmt.error());
    // One bind is enough, because ?1 stands in all four comparisons. The query "kim" becomes
    // "%kim%" and matches anywhere in the text.
    QEDRIN_TRY_STATUS(stmt->bind(1, "%" + std::string(q) + "%"));
    return read_customers(*stmt);
  });
}

Result<std::optional<Customer>> get_customer_by_phone(store::Store& db, std::string_view phone) {
  const std::string digits = digits_only(phone);
  // A text without digits is answered as "no customer" at once; matches_phone relies on this.
  if (digits.empty()) return std::optional<Customer>{};
  // Only a help: the candidates below hold every customer it has not reached,
  // so a lookup still answers while the archive cannot be written.
  (void)db.with([](Database& conn) { return refresh_customer_phones(conn); });
  // Candidates from the index of numbers, and customers changed since it was
  // brought up to date; the first by id whose number matches is the one.
  auto candidates = db.read([&](Database& conn) -> Result<std::vector<Customer>> {
    auto stmt = conn.prepare(
        "SELECT * FROM customers WHERE id IN (SELECT customer_id FROM customer_phones WHERE digits=?1"
        " UNION SELECT customer_id FROM customer_phones_stale) ORDER BY id ASC");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, digits));
    return read_customers(*stmt);
  });
  if (!candidates.ok()) return err(candidates.error());
  for (Customer& c : *candidates) {
    // The candidates are only a superset: the stale ones were taken without looking at their
    // number. Each is checked against its current fields, and the id order makes the lowest
    // matching id win.
    if (matches_phone(c, digits)) return std::optional<Customer>{std::move(c)};
  }
  return std::optional<Customer>{};
}

std::string customer_notes(store::Store& db, std::int64_t id) {
  auto notes = db.read([&](Database& conn) -> Result<std::string> {
    auto stmt = conn.prepare("SELECT COALESCE(notes,'') FROM customers WHERE id=?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) return std::string();
    return stmt->column_text(0);
  });
  // A missing customer, NULL notes and a failed read all give an empty text, so callers cannot
  // tell them apart.
  return notes.value_or(std::string());
}

Status delete_customer(store::Store& db, std::int64_t id) {
  return db.with([&](Database& conn) { return store::run_write(conn, "DELETE FROM customers WHERE id=?1", id); });
}

// The forms are repeated because the query in find_customer_by_phones has two IN lists with their
// own placeholders. Two forms A and B give A, B, A, B for ?1 to ?4.
std::vector<std::string> phone_lookup_params(const std::vector<std::string>& forms) {
  std::vector<std::string> out(forms);
  out.insert(out.end(), forms.begin(), forms.end());
  return out;
}

Result<std::optional<CustomerMatch>> find_customer_by_phones(store::Database& conn,
                                                             const std::vector<std::string>& variants) {
  // The phone list uses placeholders 1 to n and the mobile list n+1 to 2n, the order in which
  // phone_lookup_params lays out the values.
  const std::size_t n = variants.size();
  // The lowest id of the two index searches: "phone IN … OR mobile IN …
  // ORDER BY id" sorts through a temporary table and cost milliseconds per
  // lookup even on an empty table.
  auto stmt = conn.prepare(
      "SELECT id, name, COALESCE(vip_level,''), COALESCE(notes,'') FROM customers\n"
      "WHERE id = (SELECT MIN(id) FROM (SELECT id FROM customers WHERE phone IN (" +
      store::numbered_placeholders(1, n) + ")\nUNION ALL SELECT id FROM customers WHERE mobile IN (" +
      store::numbered_placeholders(n + 1, n) + ")))");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(store::bind_texts(*stmt, phone_lookup_params(variants)));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  // When neither search finds an id, MIN gives NULL, which equals no id, so the outer query has no
  // row and the answer is an empty optional.
  if (!*row) return std::optional<CustomerMatch>{};
  CustomerMatch m;
  auto id = store::int_at(*stmt, 0);
  if (!id.ok()) return err(id.error());
  m.id = *id;
  // The order follows columns 1 to 3 of the SELECT: name, vip_level, notes. Changing one side
  // alone would put texts into the wrong members.
  std::string* texts[] = {&m.name, &m.grade, &m.notes};
  for (int i = 0; i < 3; ++i) {
    auto v = store::text_at(*stmt, i + 1);
    if (!v.ok()) return err(v.error());
    *texts[i] = std::move(v).value();
  }
  return std::optional<CustomerMatch>{std::move(m)};
}

// Overwrites the notes without the merge that save_customer does, so a caller that wants to keep
// existing lines has to pass them in.
Status set_customer_notes(Database& conn, std::int64_t id, std::string_view notes) {
  return store::run_write(conn, "UPDATE customers SET notes=?1, updated_at=datetime('now') WHERE id=?2", notes, id);
}

// The number is stored as the name too, since nothing else is known of the caller yet. This
// statement sets no customer_no.
Status add_phone_customer(Database& conn, std::string_view phone, std::string_view notes) {
  return store::run_write(conn, "INSERT INTO customers(name, phone, notes, source) VALUES(?1,?2,?3,'tovan')", phone,
                          phone, notes);
}

}  // namespace qedrin::customers
