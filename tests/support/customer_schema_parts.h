#pragma once
// The store's and the customers' tables, for the test binaries of the folders
// from the customers up to the phone link.
#include "customers/schema.h"
#include "store/schema.h"

namespace qedrin::testing {

inline store::SchemaParts customer_schema_parts() { return {store::schema_part(), customers::schema_part()}; }

}  // namespace qedrin::testing
