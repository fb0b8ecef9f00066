// The file-name parser must accept any bytes and keep its invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "intake/parser.h"
#include "intake/recname.h"

// Runs the parser and then the safe-name builder on the same bytes, and aborts when the returned
// fields contradict each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  qedrin::intake::RecordingNameInfo info = qedrin::intake::parse_recording_name(name);
  const bool phone = info.phone.has_value(), contact = info.contact_name.has_value();
  if (phone && contact) std::abort();
  if ((info.contact_type == "phone") != phone) std::abort();
  if ((info.contact_type == "contact_name") != contact) std::abort();
  if (info.called_at && info.called_at->size() != 25) std::abort();
  // Having no safe name is an accepted outcome; only a name that is returned must be free of these
  // characters.
  if (auto safe = qedrin::intake::safe_recording_name(name, "p")) {
    if (safe->find_first_of("/\\:*?\"<>|") != std::string::npos) std::abort();
  }
  return 0;
}
