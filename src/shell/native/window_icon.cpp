/*
 * Decodes the PNG bytes linked into the program into a pixbuf that the caller must unref.
 */
#include "shell/native/window_icon.h"

#include <cstddef>

namespace qedrin::shell {

extern const unsigned char kWindowIconPng[];
extern const std::size_t kWindowIconPngSize;

GdkPixbuf* load_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, kWindowIconPng, kWindowIconPngSize, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so without this extra reference the unref below would free it.
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace qedrin::shell
