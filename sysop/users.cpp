/*
 * Lists, shows and edits the records of the user file. UsersMain has the arguments parsed into a
 * Request before any file is touched, then runs Act as a quiet program; both fill in one Outcome,
 * which UsersMain alone prints. Act takes a lock on the whole file before it reads the records, so
 * that a change is worked out from the same bytes it replaces. If that run ends with a code other
 * than 0, the prepared output is dropped for an error message.
 */
#include "sysop/users.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "door/door_config.h"
#include "door/texts.h"
#include "door/user_file.h"
#include "kit/text.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "sysop/quiet_run.h"
#include "sysop/shown.h"
#include "sysop/texts.h"

namespace sysop {

namespace {

using door::DateTime;
using door::kUserRecSize;

// The stamp AddUser gives a first-time caller: every listing is newer.
constexpr DateTime kFirstDownload{1995, 1, 1, 0, 0, 0};
constexpr uint8_t kNoProtocol = '?';  // as the door writes it
constexpr uint8_t kOpenRead = 0x40;   // deny none, read
// Deny none, read and write.
constexpr uint8_t kOpenReadWrite = 0x42;

enum class Verb { kList, kShow, kSet, kRemove };

// For kSet, set_last tells which of last and protocol counts; the other is left at its default and
// not used. name stays empty for kList.
struct Request {
  Verb verb = Verb::kList;
  bool json = false;
  std::string name;
  bool set_last = false;
  DateTime last;
  uint8_t protocol = 0;
};

// Starts as a failure: code becomes 0 only where Act has finished a verb.
struct Outcome {
  int code = 1;
  std::string out, err;
};

// Keeps the last two digits and fills up with a zero: 7 gives "07".
std::string Two(unsigned v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

// The first-time stamp is shown as a word, so a date typed in as 1995-01-01 00:00:00 reads as
// never too.
std::string DateShown(const DateTime& d) {
  if (d == kFirstDownload) return text::kNever;
  return kit::Decimal(d.Year) + "-" + Two(d.Month) + "-" + Two(d.Day) + " " + Two(d.Hour) + ":" + Two(d.Min) + ":" +
         Two(d.Sec);
}

std::string ProtocolShown(uint8_t p) {
  // Small letters lie 32 above the capitals in ASCII, so 'x' (120) becomes 'X' (88).
  uint8_t up = p >= 'a' && p <= 'z' ? static_cast<uint8_t>(p - 32) : p;
  return up == 'X' || up == 'Y' || up == 'Z' ? std::string(1, static_cast<char>(up)) : std::string(text::kNone);
}

// The result is always false, so ParseRequest can refuse and leave in one statement; Act ignores
// it and returns by itself.
bool Refuse(Outcome& o, const std::string& why) {
  o.code = 1;
  o.err = text::kPrefix + why + "\n";
  return false;
}

bool ParseRequest(const std::vector<std::string>& in, Request& r, Outcome& o) {
  std::vector<std::string> args;
  // The option may stand anywhere, so it is taken out before the arguments are counted.
  for (const auto& a : in) {
    if (a == text::kJson)
      r.json = true;
    else
      args.push_back(a);
  }
  auto usage = [&] {
    o.code = 1;
    o.err = text::kUsersUsage;
    return false;
  };
  // No argument at all means list, which is the verb a Request starts with.
  if (args.empty() || (args[0] == text::kList && args.size() == 1)) return true;
  if (args[0] == text::kShow && args.size() == 2) {
    r.verb = Verb::kShow;
  } else if (args[0] == text::kRemove && args.size() == 2) {
    r.verb = Verb::kRemove;
  } else if (args[0] == text::kSet && args.size() == 4) {
    r.verb = Verb::kSet;
    const std::string& field = args[2];
    const std::string& value = args[3];
    if (field == text::kFieldLast) {
      r.set_last = true;
      ParsedDate d;
      if (value == text::kNever) {
        r.last = kFirstDownload;
      } else if (ParseDate(value, d)) {
        r.last = DateTime{static_cast<uint16_t>(d.year), static_cast<uint16_t>(d.month), static_cast<uint16_t>(d.day),
                          static_cast<uint16_t>(d.hour), static_cast<uint16_t>(d.min),   static_cast<uint16_t>(d.sec)};
      } else {
        return Refuse(o, text::kBadDate + Shown(value) + text::kDateHint);
      }
    } else if (field == text::kFieldProtocol) {
      if (value == text::kNone) {
        r.protocol = kNoProtocol;
      } else if (value.size() == 1 && std::string("XYZxyz").find(value[0]) != std::string::npos) {
        // Stored as a capital: 'y' is 121, less 32 is 89, 'Y'.
        r.protocol = static_cast<uint8_t>(value[0] >= 'a' ? value[0] - 32 : value[0]);
      } else {
        return Refuse(o, text::kBadProtocol + Shown(value) + text::kProtocolHint);
      }
    } else {
      return Refuse(o, text::kNoField + Shown(field) + text::kFieldHint);
    }
  } else {
    return usage();
  }
  // Reached only by show, set and remove, which have the name in the same place.
  r.name = args[1];
  return true;
}

// Reads until a read yields nothing, so it does not matter if one returns less than the buffer
// holds. Errors go through IOCheck, not back to the caller.
std::string ReadAll(uint16_t handle) {
  auto& files = platform::M().files();
  uint32_t pos = 0;
  platform::IOCheck(files.Seek(handle, 0, platform::SeekFrom::kStart, pos));
  std::string data;
  char buf[65536 - 1];
  for (;;) {
    std::size_t got = 0;
    platform::IOCheck(files.Read(handle, buf, sizeof buf, got));
    if (got == 0) break;
    data.append(buf, got);
  }
  return data;
}

// index must be below data.size() / kUserRecSize, and the pointer holds only until data is
// changed.
const uint8_t* RecordAt(const std::string& data, std::size_t index) {
  return reinterpret_cast<const uint8_t*>(data.data()) + index * kUserRecSize;
}

// The first record the door would take for name (the lowest number).
std::optional<std::size_t> Find(const std::string& data, const std::string& name) {
  for (std::size_t i = 0; i < data.size() / kUserRecSize; ++i)
    if (door::NameMatches(RecordAt(data, i), name)) return i;
  return std::nullopt;
}

struct Row {
  std::string name, last, protocol;
};

Row RowOf(const uint8_t* record) {
  door::UserRecord r = door::DecodeUserRec(record);
  return Row{Shown(r.Name.str()), DateShown(r.LastDownload), ProtocolShown(r.Protocol)};
}

// The names went through Shown() already: JsonString only quotes them.
std::string JsonRow(const Row& r) {
  // Dates and protocols are made of digits, plain letters and punctuation with no quote or
  // backslash, so they need no escaping.
  return "{\"name\": " + JsonString(r.name) + ", \"last\": \"" + r.last + "\", \"protocol\": \"" + r.protocol + "\"}";
}

// JSON comes before the question of a terminal. Without a terminal the rows are split by tabs and
// have no heading, which suits scripts; the lined-up columns are for a terminal only.
std::string Table(const std::vector<Row>& rows, bool json, bool terminal) {
  std::string out;
  if (json) {
    out = "[";
    // The comma goes in front of each row but the first, so none trails at the end. No rows give
    // "[]".
    for (std::size_t i = 0; i < rows.size(); ++i) out += std::string(i ? "," : "") + "\n  " + JsonRow(rows[i]);
    return out + (rows.empty() ? "]\n" : "\n]\n");
  }
  if (!terminal) {
    for (const auto& r : rows) out += r.name + "\t" + r.last + "\t" + r.protocol + "\n";
    return out;
  }
  std::size_t name_w = ShownWidth(text::kHeadName), last_w = ShownWidth(text::kHeadLast);
  for (const auto& r : rows) {
    name_w = std::max(name_w, ShownWidth(r.name));
    last_w = std::max(last_w, r.last.size());
  }
  auto line = [&](const std::string& a, const std::string& b, const std::string& c) {
    // Names may hold characters of several bytes, so they are padded by shown width; dates are
    // ASCII and their size will do. Both widths are the largest of their column, so the
    // subtraction cannot fall below zero, and 2 is the gap.
    out += a + std::string(name_w - ShownWidth(a) + 2, ' ') + b + std::string(last_w - b.size() + 2, ' ') + c + "\n";
  };
  line(text::kHeadName, text::kHeadLast, text::kHeadProtocol);
  for (const auto& r : rows) line(r.name, r.last, r.protocol);
  return out;
}

void Act(const Request& r, Outcome& o) {
  if (!door::FileExists(door::text::kUserFile)) {
    Refuse(o, text::kNoUserFile);
    return;
  }
  // List and show ask for read access only, so they need no right to write.
  bool changes = r.verb == Verb::kSet || r.verb == Verb::kRemove;
  platform::FileMode = changes ? kOpenReadWrite : kOpenRead;
  platform::RecordFile users;
  if (changes) {
    users.Assign(door::text::kUserFile);
    // Opened once beforehand so that a read-only file gets its own refusal, not just the number of
    // a DOS error.
    if (users.TryReset(kUserRecSize) == platform::dos_error::kAccessDenied) {
      Refuse(o, text::kReadOnlyFile);
      return;
    }
    users.Close();
  }
  // The lock AddUser takes: no door appends, and no door's record write
  // lands, while the file is read and changed.
  door::UserFileLock lock;
  door::OpenUserFileLocked(users, lock, 0, door::kWholeUserFile);
  std::string data = ReadAll(users.handle());
  // Tested for every verb: with bytes left over, records need not begin at multiples of their
  // size, so nothing is shown or changed.
  if (data.size() % kUserRecSize != 0) {
    Refuse(o, text::kTornFile + kit::Decimal(static_cast<int32_t>(data.size())) + text::kTornFileBytes +
                  kit::Decimal(static_cast<int32_t>(data.size() / kUserRecSize)) + text::kTornFileRecords +
                  kit::Decimal(static_cast<int32_t>(data.size() % kUserRecSize)) + text::kTornFileEnd);
    return;
  }
  bool terminal = platform::M().process().StdoutIsTerminal();
  if (r.verb == Verb::kList) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < data.size() / kUserRecSize; ++i) rows.push_back(RowOf(RecordAt(data, i)));
    o.out = Table(rows, r.json, terminal);
    o.code = 0;
    return;
  }
  std::optional<std::size_t> at = Find(data, r.name);
  if (!at) {
    Refuse(o, text::kNoSuchCaller + Shown(r.name) + text::kNoSuchCallerHint);
    return;
  }
  std::size_t index = *at;
  auto& files = platform::M().files();
  if (r.verb == Verb::kSet) {
    door::UserRecord rec = door::DecodeUserRec(RecordAt(data, index));
    if (r.set_last)
      rec.LastDownload = r.last;
    else
      rec.Protocol = r.protocol;
    // Only the field asked for changes: the name's bytes after its end
    // stay as they were, whoever wrote the record.
    door::UserRecBytes bytes{};
    std::copy(RecordAt(data, index), RecordAt(data, index) + kUserRecSize, bytes.begin());
    door::UserRecBytes coded = door::EncodeUserRec(rec);
    // The first 65 bytes hold the name and come from the old record; those from 65 on come from
    // the encoder.
    std::copy(coded.begin() + 65, coded.end(), bytes.begin() + 65);
    // The position is a record number, not a byte offset.
    users.Seek(static_cast<uint32_t>(index));
    users.Write(bytes.data());
    // Brings the copy in memory level with the file, because the answer below is built from it.
    data.replace(index * kUserRecSize, kUserRecSize, reinterpret_cast<const char*>(bytes.data()), kUserRecSize);
  } else if (r.verb == Verb::kRemove) {
    std::size_t records = data.size() / kUserRecSize;
    // Later records move down by one: of 0, 1 and 2, removing 1 makes the old 2 the new 1. The
    // count was taken before, for the message.
    data.erase(index * kUserRecSize, kUserRecSize);
    // The new file takes the old one's place at once, while the lock on
    // the old one keeps every door waiting; a door that opened the old one
    // finds the new one in its place once it has its lock.
    platform::IOCheck(files.ReplaceContent(door::text::kUserFile, data.data(), data.size()));
    o.out = Shown(r.name) + text::kRemoved + kit::Decimal(static_cast<int32_t>(index)) + text::kRemovedOf +
            kit::Decimal(static_cast<int32_t>(records)) + "\n";
    o.code = 0;
    return;
  }
  // Show and a finished set meet here, so a set reports the record as it now stands.
  Row row = RowOf(RecordAt(data, index));
  // A single object here, where list gives an array. A set gets the short confirmation only on a
  // terminal; elsewhere it prints the same row as show.
  if (r.json) {
    o.out = JsonRow(row) + "\n";
  } else if (r.verb == Verb::kShow || !terminal) {
    o.out = Table({row}, false, terminal);
  } else {
    o.out = row.name + text::kSetDone +
            (r.set_last ? std::string(text::kFieldLast) + " " + row.last
                        : std::string(text::kFieldProtocol) + " " + row.protocol) +
            "\n";
  }
  o.code = 0;
}

// Needs exactly n digits from at on. After false, v may hold part of a number and is not to be
// used.
bool Digits(const std::string& s, std::size_t at, std::size_t n, unsigned& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

bool ParseDate(const std::string& s, ParsedDate& d) {
  d = ParsedDate{};
  // The lengths of a date alone, with HH:MM and with HH:MM:SS. Settling this first keeps every
  // index below within s and leaves no room for trailing text.
  if (!(s.size() == 10 || s.size() == 16 || s.size() == 19)) return false;
  if (!Digits(s, 0, 4, d.year) || s[4] != '-' || !Digits(s, 5, 2, d.month) || s[7] != '-' || !Digits(s, 8, 2, d.day))
    return false;
  if (s.size() > 10) {
    // A T may stand in place of the blank between date and time.
    if ((s[10] != ' ' && s[10] != 'T') || !Digits(s, 11, 2, d.hour) || s[13] != ':' || !Digits(s, 14, 2, d.min))
      return false;
    if (s.size() == 19 && (s[16] != ':' || !Digits(s, 17, 2, d.sec))) return false;
  }
  // The years a DOS stamp can hold, which are those the scan compares.
  if (d.year < 1980 || d.year > 2107 || d.month < 1 || d.month > 12 || d.hour > 23 || d.min > 59 || d.sec > 59)
    return false;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year by the last rule, and 2100, which is within the accepted range, is not
  // one.
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  // The month was checked above, so month - 1 is a valid index. 2024-02-29 passes with 28 + 1
  // days, 2023-02-29 does not.
  unsigned days = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  return d.day >= 1 && d.day <= days;
}

int UsersMain(const std::vector<std::string>& args) {
  Request r;
  Outcome o;
  auto& process = platform::M().process();
  if (ParseRequest(args, r, o)) {
    // A refusal is no end of the run: Act returns normally, end is 0 and its own message stands.
    int end = RunQuietly([&] { Act(r, o); });
    if (end != 0) {
      o.code = 1;
      o.out.clear();
      o.err = std::string(text::kPrefix) + text::kFileError + kit::Decimal(end) + text::kFileErrorEnd + "\n";
    }
  }
  if (!o.out.empty()) process.WriteStdout(o.out);
  if (!o.err.empty()) process.WriteStderr(o.err);
  return o.code;
}

}  // namespace sysop
