#include "phonelink/route_bodies.h"

namespace qedrin::phonelink {

// The data side's bodies plug in here, one member per route.
RouteBodies default_route_bodies() { return RouteBodies{}; }

}  // namespace qedrin::phonelink
