#pragma once
// The call facts document's members as statements name them: the one place
// their JSON paths are spelled (string literals, for statement texts).
#define QEDRIN_FACTS_TODOS "'$.todos'"
#define QEDRIN_FACTS_PROMISED "'$.promised'"
#define QEDRIN_FACTS_SERIALS "'$.serials'"
#define QEDRIN_FACTS_PRODUCTS "'$.products'"
#define QEDRIN_FACTS_AMOUNTS "'$.amounts'"
#define QEDRIN_FACTS_KIND "'$.kind'"
#define QEDRIN_FACTS_MOOD "'$.mood'"

// The to-dos of the row `C` ("c"): an empty list where the facts are no JSON.
#define QEDRIN_TODOS_OF(C) \
  "json_each(CASE WHEN json_valid(" C ".facts) THEN " C ".facts ELSE '{}' END, " QEDRIN_FACTS_TODOS ")"
