#pragma once
// The update manifest the release script writes: the newest version, its
// notes and date, and per platform the artefact's address and signature.
//   {"version": "0.2.23", "notes": "…", "pub_date": "2026-12-15T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/minisign.h"
#include "update/version.h"

namespace qedrin::update {

// The manifest's key for the machine this program was built for.
std::string_view build_platform();

struct Offer {
  std::string version_text;
  Version version;
  std::string notes;
  std::string date;
  std::string url;
  Signature signature;
};

Result<Offer> parse_manifest(std::string_view json_text, std::string_view platform);

}  // namespace qedrin::update
