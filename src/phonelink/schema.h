#pragma once
// The phone link's tables in archive.db: missed calls, the phone's call-log
// events and the paired phones.
#include "store/schema.h"

namespace qedrin::phonelink {

store::SchemaPart schema_part();

}  // namespace qedrin::phonelink
