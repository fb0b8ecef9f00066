#pragma once
// The customers' tables in archive.db: agents, customers, the phonebook,
// callbacks, and the index of every customer's numbers.
#include "core/result.h"
#include "store/schema.h"

namespace qedrin::customers {

store::SchemaPart schema_part();

// Indexes the numbers of every customer marked as changed. On the writer.
Status refresh_customer_phones(store::Database& db);

}  // namespace qedrin::customers
