#pragma once
// File types the intake files away, by lower-case extension.
#include <string_view>

namespace qedrin::intake {

inline bool is_recording_extension(std::string_view lower_ext) {
  for (std::string_view e : {"opus", "m4a", "mp3", "wav", "amr", "3gp", "ogg", "aac"})
    if (lower_ext == e) return true;
  return false;
}

inline bool is_vcard_extension(std::string_view lower_ext) { return lower_ext == "vcf"; }

}  // namespace qedrin::intake
