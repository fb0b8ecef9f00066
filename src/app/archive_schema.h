#pragma once
// The program's archive.db: every folder's tables, lowest folder first.
#include "store/schema.h"

namespace qedrin::app {

store::SchemaParts archive_schema();

}  // namespace qedrin::app
