#include "platform/secret.h"

#include <sodium.h>

namespace qedrin::platform {

bool secret_equals(std::string_view a, std::string_view b) {
  // Hash both so that the comparison is of fixed length and does not stop at
  // the first differing byte.
  unsigned char ha[crypto_generichash_BYTES];
  unsigned char hb[crypto_generichash_BYTES];
  crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
  crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
  return sodium_memcmp(ha, hb, sizeof ha) == 0 && a.size() == b.size();
}

std::uint32_t secure_uniform(std::uint32_t bound) {
  // sodium_init is idempotent and thread-safe; randombytes works without it
  // on Linux, but the library expects it before first use.
  static const int ready = sodium_init();
  (void)ready;
  return randombytes_uniform(bound);
}

}  // namespace qedrin::platform
