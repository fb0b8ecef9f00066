/*
 * Joins the store, customers and phonelink schema parts into one list.
 */
#include "app/archive_schema.h"

#include "customers/schema.h"
#include "phonelink/schema.h"

namespace qedrin::app {

store::SchemaParts archive_schema() {
  return {store::schema_part(), customers::schema_part(), phonelink::schema_part()};
}

}  // namespace qedrin::app
