#pragma once
// The window icon, the 32 × 32 program icon embedded at build time.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qedrin::shell {

// A new reference, or null when the embedded image does not decode.
GdkPixbuf* load_window_icon();

}  // namespace qedrin::shell
