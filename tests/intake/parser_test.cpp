/*
 * Feeds file names to parse_recording_name and compares the number, contact name, contact type,
 * direction and time read from them. The tests are mainly tables: a Row holds a name and the five
 * expected fields, and check_rows() compares them and prints both sides on a mismatch. In the rows
 * the contact type follows from the rest: "phone" with a number, "contact_name" with only a name,
 * "private" with neither. The last two tests do without rows, for broken UTF-8 and for calls from
 * several threads.
 */
#include "intake/parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qedrin::intake {
namespace {

struct Row {
  std::string name;
  std::optional<std::string> phone, contact_name;
  std::string contact_type;
  std::optional<std::string> direction, called_at;
};

// Stands for a field that was not found, which is not the same as an empty string.
const std::optional<std::string> none;

// The fields are filled by position, so this order must follow the declaration of
// RecordingNameInfo.
RecordingNameInfo info_of(const Row& r) { return {r.phone, r.contact_name, r.contact_type, r.direction, r.called_at}; }

// Prints an absent field as null and a present one in quotes, so an empty string can be told from
// none.
std::string show(const RecordingNameInfo& i) {
  auto o = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("null"); };
  return o(i.phone) + " " + o(i.contact_name) + " " + i.contact_type + " " + o(i.direction) + " " + o(i.called_at);
}

void check_rows(const std::vector<Row>& rows) {
  // EXPECT_EQ goes on after a mismatch, so one run reports all failing rows of a table.
  for (const Row& r : rows) {
    RecordingNameInfo got = parse_recording_name(r.name);
    EXPECT_EQ(got, info_of(r)) << r.name << "\n  got:  " << show(got) << "\n  want: " << show(info_of(r));
  }
}

TEST(ParseRecordingName, WorkedExamples) {
  // A number wins over a name, so 가나다 031-000-0000 gives only the phone. Month 13 gives no time,
  // and neither does the year 1999. 14-30-15 gives 14:30:00: seconds after a hyphen are not kept.
  // 20240305143000 is read twice, as a time and, from its second digit on, as the number
  // 0240305143.
  check_rows({
      {"통화 녹음 가나다_240105_143000.m4a", none, "가나다", "contact_name", none, "2024-01-05T14:30:00+09:00"},
      {"통화 녹음 010-0000-0000_240105_143000.m4a", "01000000000", none, "phone", none, "2024-01-05T14:30:00+09:00"},
      {"수신_01000000000_20240105_143000.mp3", "01000000000", none, "phone", "inbound", "2024-01-05T14:30:00+09:00"},
      {"발신표시제한_20240105-143000.amr", none, none, "private", "outbound", "2024-01-05T14:30:00+09:00"},
      {"Sample_outgoing_2024-01-05 14-30-15.wav", none, "Sample", "contact_name", "outbound",
       "2024-01-05T14:30:00+09:00"},
      {"통화녹음_119.m4a", "119", none, "phone", none, none},
      {"outgoing call 0504-0000-0000.m4a", "050400000000", none, "phone", "outbound", none},
      {"가나다 031-000-0000 20241301_101010.m4a", "0310000000", none, "phone", none, none},
      {"unknown_20240105_143000.m4a", none, none, "private", none, "2024-01-05T14:30:00+09:00"},
      {"Incoming_Recording_CALL.m4a", none, none, "private", "inbound", none},
      {"녹음 통화 Sample.m4a", none, "Sample", "contact_name", none, none},
      {"Sample_19991231_235959.m4a", none, "Sample", "contact_name", none, none},
      {"20240305143000.m4a", "0240305143", none, "phone", none, "2024-03-05T14:30:00+09:00"},
  });
}

// A staff phone's upload, stored under the moment it arrived and the name the
// phone sent: read by the sent name, the arrival standing in for a time.
TEST(ParseRecordingName, UploadsAreReadByTheNameThePhoneSent) {
  // The arrival stamp counts only when the sent name has no time: 홍길동 gets 14:30 on the 5th from
  // its own stamp, rec gets 09:00 on the 6th from the prefix. Where the prefix is not valid, its
  // digits are read like the rest of the name, so 20241306-090000 yields the number 06090000.
  check_rows({
      {"20240106-090000_통화 녹음 홍길동_240105_143000.m4a", none, "홍길동", "contact_name", none,
       "2024-01-05T14:30:00+09:00"},
      {"20240105-143000_통화 녹음 가나다 _1.m4a", none, "가나다", "contact_name", none, "2024-01-05T14:30:00+09:00"},
      {"20240103-020000_수신_가나다.m4a", none, "가나다", "contact_name", "inbound", "2024-01-03T02:00:00+09:00"},
      {"20240106-090000_01000000000.m4a", "01000000000", none, "phone", none, "2024-01-06T09:00:00+09:00"},
      {"20240106-090000_발신표시제한.amr", none, none, "private", "outbound", "2024-01-06T09:00:00+09:00"},
      {"20240106-090000_rec.m4a", none, "rec", "contact_name", none, "2024-01-06T09:00:00+09:00"},
      // Not an upload's prefix (no month 13, no separator): the whole name is read.
      {"20241306-090000_가나다.m4a", "06090000", none, "phone", none, none},
      {"20240106-090000가나다.m4a", "06090000", none, "phone", none, "2024-01-06T09:00:00+09:00"},
  });
}

TEST(ParseRecordingName, StemAndDirection) {
  // An inbound word wins over an outbound one even when it comes later, so 발신 수신 is inbound.
  // Letter case does not matter. An empty name and a bare .m4a both give "private" with nothing
  // else set.
  check_rows({
      {"가나다", none, "가나다", "contact_name", none, none},  // no dot: parsed whole
      {"archive.tar.m4a", none, "archive", "contact_name", none, none},
      {".m4a", none, none, "private", none, none},
      {"", none, none, "private", none, none},
      {"INCOMING.m4a", none, none, "private", "inbound", none},
      {"Received.m4a", none, none, "private", "inbound", none},
      {"발신 수신.m4a", none, none, "private", "inbound", none},
      {"DIALED.m4a", none, none, "private", "outbound", none},
      {"수신거부.m4a", none, none, "private", "inbound", none},  // withheld, but still a direction word
      // the extension is never read
      {"가나다.수신", none, "가나다", "contact_name", none, none},
  });
}

TEST(ParseRecordingName, TimeOfCall) {
  // Two-digit years are taken as 20xx, so 990105 falls in 2099. Each part is checked against its
  // own range but not against the calendar: 31 February passes, while second 60, month 0 and day 0
  // do not. An invalid stamp does not end the search; a later one can still be found. The T of an
  // ISO stamp is left over and becomes the name.
  check_rows({
      {"20241301_101010__20240105_143000.m4a", none, none, "private", none, "2024-01-05T14:30:00+09:00"},
      // the single "_" closed the first match, so the second stamp is not found
      {"20241301_101010_20240105_143000.m4a", none, none, "private", none, none},
      {"2024-01-05_09-05.m4a", none, none, "private", none, "2024-01-05T09:05:00+09:00"},
      {"2024-01-05T09:05:07.m4a", none, "T", "contact_name", none, "2024-01-05T09:05:07+09:00"},
      {"240231_101010.m4a", none, none, "private", none, "2024-02-31T10:10:10+09:00"},
      {"240105_246000.m4a", none, none, "private", none, none},
      {"240105_235960.m4a", none, none, "private", none, none},
      {"990105_101010.m4a", none, none, "private", none, "2099-01-05T10:10:10+09:00"},
      {"240005_101010.m4a", none, none, "private", none, none},  // month 0
      {"240100_101010.m4a", none, none, "private", none, none},  // day 0
      {"20240105.143000.m4a", none, none, "private", none, "2024-01-05T14:30:00+09:00"},
      // Arabic-Indic digits match \d but are not ASCII: the match is invalid
      {"٢٠٢٤٠١٠٥_143000.m4a", none, none, "private", none, none},
      // ... and an ISO seconds group of them counts as 0 seconds
      {"2024-01-05 14:30:٠٩.m4a", none, none, "private", none, "2024-01-05T14:30:00+09:00"},
  });
}

TEST(ParseRecordingName, WithheldNumber) {
  // A word for a withheld number drops both number and name, wherever they stand, but the time is
  // still read. It also matches inside a longer word, as in privately.
  check_rows({
      {"NoCallerID 01000000000.m4a", none, none, "private", none, none},
      {"no caller id 가나다.m4a", none, none, "private", none, none},
      {"Anonymous_20240105_143000.m4a", none, none, "private", none, "2024-01-05T14:30:00+09:00"},
      {"privately 01000000000.m4a", none, none, "private", none, none},
      {"익명 가나다.m4a", none, none, "private", none, none},
  });
}

TEST(ParseRecordingName, PhoneTokens) {
  // A number is first sought as a whole token, judged by prefix and digit count, and then by a
  // pattern in the text. 0700000000 with ten digits is refused, while 07000000000 with eleven
  // passes; 15880000 passes, but 12345678 does not. The blank after (02) splits that number, so
  // only its last seven digits are taken. Where a token is refused and the pattern finds nothing,
  // as with #119, the name is used instead.
  check_rows({
      {"(02) 000-0000.m4a", "0000000", none, "phone", none, none},
      {"0000.m4a", "0000", none, "phone", none, none},
      {"00.m4a", none, none, "private", none, none},
      {"003.m4a", none, none, "private", none, none},  // three digits, not 100..199
      {"0700000000 가.m4a", none, "가", "contact_name", none, none},
      {"0700000000.m4a", none, none, "private", none, none},
      {"07000000000.m4a", "07000000000", none, "phone", none, none},
      {"0212345678.m4a", "0212345678", none, "phone", none, none},
      {"0641234567.m4a", "0641234567", none, "phone", none, none},
      // rejected as a token (065), but the pattern's 0[2-6] still finds it
      {"0651234567.m4a", "0651234567", none, "phone", none, none},
      {"0901234567.m4a", none, none, "private", none, none},
      {"15880000.m4a", "15880000", none, "phone", none, none},
      {"12345678.m4a", none, none, "private", none, none},
      {"021234567.m4a", "021234567", none, "phone", none, none},
      {"050700000000.m4a", "050700000000", none, "phone", none, none},
      {"010.0000.0000.m4a", "01000000000", none, "phone", none, none},
      {"+821000000000 가나다.m4a", none, "가나다", "contact_name", none, none},
      {"#119 가나다.m4a", none, "가나다", "contact_name", none, none},
      // a Tel prefix rules the token out; the pattern keeps the tabs
      {"Tel010\t1000\t1000.m4a", "010\t1000\t1000", none, "phone", none, none},
      // pattern: blanks and hyphens removed
      {"가나다010 1234-5678.m4a", "01012345678", none, "phone", none, none},
  });
}

TEST(ParseRecordingName, NameWords) {
  // One syllable more than a name may have, so this word is passed over and the next one is taken.
  // A syllable is three bytes in UTF-8, so the limit of 40 counts characters, not bytes.
  std::string run41;
  for (int i = 0; i < 41; ++i) run41 += "가";
  std::string run40;
  for (int i = 0; i < 40; ++i) run40 += "나";
  // Words such as 통화, 녹음 and RECORDING are never names. They are also cut from a longer word:
  // 가나다통화녹음 leaves 가나다.
  check_rows({
      {"가나다통화녹음.m4a", none, "가나다", "contact_name", none, none},
      {run41 + " 다라.m4a", none, "다라", "contact_name", none, none},
      {run41 + " Beta.m4a", none, "Beta", "contact_name", none, none},
      {run40 + ".m4a", none, run40, "contact_name", none, none},
      {"Alpha 가나.m4a", none, "가나", "contact_name", none, none},  // Hangul wins wherever it stands
      {"수신 녹음 통화 착신.m4a", none, none, "private", "inbound", none},
      {"RECORDING Beta.m4a", none, "Beta", "contact_name", none, none},
      {"ᄀᄁ ㄱㄴ.m4a", none, none, "private", none, none},  // jamo are no syllables
  });
}

TEST(ParseRecordingName, InvalidUtf8IsReadLossily) {
  // The bytes ff and fe never occur in valid UTF-8. They must not keep the name and time behind
  // them from being read.
  RecordingNameInfo got = parse_recording_name("\xff\xfe가나다_240105_143000.m4a");
  EXPECT_EQ(got.contact_name, "가나다");
  EXPECT_EQ(got.called_at, "2024-01-05T14:30:00+09:00");
}

TEST(ParseRecordingName, SameAnswersFromManyThreads) {
  const std::vector<std::string> names = {"통화 녹음 가나다_240105_143000.m4a", "수신_01000000000_20240105_143000.mp3",
                                          "Sample_outgoing_2024-01-05 14-30-15.wav", "20240305143000.m4a",
                                          "Tel010\t1000\t1000.m4a"};
  // These answers are worked out on one thread before the others start, and serve as the
  // reference.
  std::vector<RecordingNameInfo> want;
  for (const auto& n : names) want.push_back(parse_recording_name(n));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The offset t starts the threads at different names, so unlike names are parsed at the
        // same time: thread 0 begins with name 0, thread 6 with name 1.
        std::size_t k = static_cast<std::size_t>(i + t) % names.size();
        if (!(parse_recording_name(names[k]) == want[k])) ++mismatches;
      }
    });
  }
  // The threads use the local vectors and the counter by reference, so all must end before the
  // count is read and the test returns.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qedrin::intake
