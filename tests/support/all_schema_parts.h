#pragma once
// Every folder's tables, as the program opens archive.db (app::archive_schema),
// for the test binaries below the app that link the phone link.
#include "phonelink/schema.h"
#include "support/customer_schema_parts.h"

namespace qedrin::testing {

inline store::SchemaParts all_schema_parts() {
  auto parts = customer_schema_parts();
  parts.push_back(phonelink::schema_part());
  return parts;
}

}  // namespace qedrin::testing
