#pragma once
// The paired phone's call log (phone_events) and the paired phones
// (phone_devices). An event is stored once by the id the phone made for it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::phonelink {

struct PhoneEvent {
  std::int64_t id = 0;
  std::string event_id;
  std::string device_id;
  std::string phone;
  std::string at;
  std::string dir;
  std::string kind;
  std::int64_t dur_sec = 0;
  std::string received_at;
  bool operator==(const PhoneEvent&) const = default;
};
void to_json(Json& out, const PhoneEvent& e);

struct PhoneDevice {
  std::string device_id;
  std::string label;
  std::string app_ver;
  std::string paired_at;
  std::string last_seen;
  std::int64_t events_total = 0;
  bool operator==(const PhoneDevice&) const = default;
};
void to_json(Json& out, const PhoneDevice& d);

inline constexpr std::string_view kEmptyEventId = "event_id 가 비었습니다";
inline constexpr std::string_view kEmptyPhone = "전화번호가 비었습니다";
inline constexpr std::string_view kEmptyDeviceId = "기기 아이디가 비었습니다";

// true: stored as new; false: an event with that id was there already.
// Texts are trimmed and cut (ids 200, device 64, phone 40, at 40, dir 8,
// kind 16 characters); a blank `at` takes the local time of storage.
Result<bool> record_phone_event(store::Store& db, std::string_view event_id, std::string_view device_id,
                                std::string_view phone, std::string_view at, std::string_view dir,
                                std::string_view kind, std::int64_t dur_sec);
// The same on a connection the caller holds (in its own transaction).
Result<bool> record_phone_event(store::Database& conn, std::string_view event_id, std::string_view device_id,
                                std::string_view phone, std::string_view at, std::string_view dir,
                                std::string_view kind, std::int64_t dur_sec);
// Adds the phone (first time) and refreshes its last contact; a blank label or
// version keeps the stored one.
Status register_device(store::Store& db, std::string_view device_id, std::string_view label, std::string_view app_ver);
Status register_device(store::Database& conn, std::string_view device_id, std::string_view label,
                       std::string_view app_ver);

// Newest first; a limit below 1 means 100.
Result<std::vector<PhoneEvent>> phone_events_recent(store::Store& db, std::int64_t limit);
// Events of one number as written (trimmed) or canonical; a limit below 1 means 50.
Result<std::vector<PhoneEvent>> phone_events_for(store::Store& db, std::string_view phone, std::int64_t limit);
// Every paired phone, most recently seen first.
Result<std::vector<PhoneDevice>> phone_devices(store::Store& db);

}  // namespace qedrin::phonelink
