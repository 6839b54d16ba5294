// FindRecord: a file of records read for the first that matches, as DOS's
// 3Fh reads of whole-record blocks find it (the sim reads that way, the
// host reads pieces at once); files cut short or grown while they are read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "support/backend.h"

namespace {

using platform::M;
using testing_support::BackendTest;

constexpr std::size_t kRec = 78;
constexpr std::size_t kBlockBytes = 65520;  // the whole 78-byte records one 3Fh call takes

// Record i: "R" and its number as the length-prefixed name, then bytes of
// its own, so a record handed back is seen to be the whole of that record.
std::string Rec(uint32_t i) {
  std::string name = "R" + std::to_string(i);
  std::string r(kRec, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  for (std::size_t b = 65; b < kRec; ++b) r[b] = static_cast<char>(i >> (b % 4 * 8));
  return r;
}
std::string Recs(uint32_t from, uint32_t to) {
  std::string all;
  all.reserve((to - from) * kRec);
  for (uint32_t i = from; i < to; ++i) all += Rec(i);
  return all;
}
std::string Named(std::string file, uint32_t record, const std::string& name) {
  std::string r(kRec, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  file.replace(record * kRec, kRec, r);
  return file;
}

// What is looked for, and what the test of one record does to the file
// when it meets the trigger (at most once, from whichever thread meets it).
struct Wanted {
  std::string name;
  std::string trigger;
  std::function<void()> change;
  mutable std::atomic<bool> changed{false};
};

bool Looks(const uint8_t* record, const void* context) {
  const auto& w = *static_cast<const Wanted*>(context);
  std::string_view name(reinterpret_cast<const char*>(record + 1), std::min<std::size_t>(record[0], 64));
  if (!w.trigger.empty() && name == w.trigger && !w.changed.exchange(true)) w.change();
  return name == w.name;
}

struct Outcome {
  bool found = false;
  uint32_t index = 0, torn = 0;
  std::string record;
  uint32_t pos = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.found ? "found " : "missing ") << o.index << " torn " << o.torn << " pos " << o.pos;
}

// The referee: record after record from start, as the file's bytes lie;
// the reads stop after the 3Fh block that held the answer.
Outcome Plain(const std::string& file, std::size_t start, uint32_t limit, const std::string& name) {
  Outcome o;
  const std::size_t size = file.size();
  auto block_end = [&](uint32_t index) {
    return static_cast<uint32_t>(std::min(size, start + (index * kRec / kBlockBytes + 1) * kBlockBytes));
  };
  uint32_t n = 0;
  for (std::size_t at = start; at + kRec <= size; at += kRec, ++n) {
    if (n >= limit) {
      o.index = limit;
      o.pos = block_end(n);
      return o;
    }
    const auto len = static_cast<std::size_t>(static_cast<uint8_t>(file[at]));
    if (len == name.size() && file.compare(at + 1, len, name) == 0) {
      o.found = true;
      o.index = n;
      o.record = file.substr(at, kRec);
      o.pos = block_end(n);
      return o;
    }
  }
  o.index = n;
  o.torn = size > start ? static_cast<uint32_t>((size - start) % kRec) : 0;
  o.pos = static_cast<uint32_t>(std::max(size, start));
  return o;
}

class RecordLookUp : public BackendTest {
 protected:
  // Changes QZ.DAT in place, as another program does, with no moment of
  // an empty or shorter file: bytes written at offset, or the file cut.
  void WriteAt(std::size_t offset, const std::string& bytes) {
    if (IsSim()) {
      std::string now = Get("QZ.DAT");
      if (now.size() < offset + bytes.size()) now.resize(offset + bytes.size());
      now.replace(offset, bytes.size(), bytes);
      sim_->fs().PutFile(In("QZ.DAT"), now);
    } else {
      int fd = open(In("QZ.DAT").c_str(), O_WRONLY | O_CLOEXEC);
      bool whole = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                                  static_cast<ssize_t>(bytes.size());
      if (fd >= 0) close(fd);
      if (!whole) ADD_FAILURE() << "cannot write into the file";
    }
  }
  void Cut(std::size_t length) {
    if (IsSim())
      sim_->fs().PutFile(In("QZ.DAT"), Get("QZ.DAT").substr(0, length));
    else if (truncate(In("QZ.DAT").c_str(), static_cast<off_t>(length)) != 0)
      ADD_FAILURE() << "cannot cut the file";
  }
  Outcome Search(std::size_t start, uint32_t limit, const Wanted& wanted) {
    auto& f = M().files();
    uint16_t h = 0;
    Outcome o;
    EXPECT_EQ(f.Open(In("QZ.DAT"), platform::open_mode::kReadWrite | platform::open_mode::kDenyNone, h), 0);
    uint32_t pos = 0;
    EXPECT_EQ(f.Seek(h, static_cast<int32_t>(start), platform::SeekFrom::kStart, pos), 0);
    std::string record(kRec, '\0');
    platform::RecordSearch found;
    EXPECT_EQ(f.FindRecord(h, kRec, limit, Looks, &wanted, reinterpret_cast<uint8_t*>(record.data()), found), 0);
    o.found = found.found;
    o.index = found.index;
    o.torn = found.torn;
    if (o.found) o.record = record;
    EXPECT_EQ(f.Seek(h, 0, platform::SeekFrom::kCurrent, o.pos), 0);
    EXPECT_EQ(f.Close(h), 0);
    return o;
  }
};

// Files big enough for the host to read in many pieces at once, and small
// ones it reads alone; a name twice takes its first record.
TEST_P(RecordLookUp, FindsWhatTheBlocksReadInTurnFind) {
  constexpr uint32_t kBig = 130 * 840;  // 109,200 records, whole blocks only
  const std::string whole_blocks = Recs(0, kBig);
  const std::string with_tail = whole_blocks + Recs(kBig, kBig + 17);
  const std::string torn = with_tail + Rec(kBig + 17).substr(0, 41);
  const std::string twins = Named(Named(Named(with_tail, 100001, "Twin"), 30124, "Twin"), 30123, "Twin");
  const std::string small = Recs(0, 3000) + Rec(3000).substr(0, 5);
  struct Case {
    const std::string* file;
    std::size_t start;
    uint32_t limit;
    std::string name;
  } cases[] = {
      {&whole_blocks, 0, UINT32_MAX, "R0"},
      {&whole_blocks, 0, UINT32_MAX, "R839"},
      {&whole_blocks, 0, UINT32_MAX, "R840"},
      {&whole_blocks, 0, UINT32_MAX, "R1679"},
      {&whole_blocks, 0, UINT32_MAX, "R1680"},
      {&whole_blocks, 0, UINT32_MAX, "R77777"},
      {&whole_blocks, 0, UINT32_MAX, "R109199"},  // the last record
      {&whole_blocks, 0, UINT32_MAX, "nobody"},
      {&with_tail, 0, UINT32_MAX, "R109200"},  // the first after the whole blocks
      {&with_tail, 0, UINT32_MAX, "R109216"},  // the last record
      {&with_tail, 0, UINT32_MAX, "nobody"},
      {&torn, 0, UINT32_MAX, "R109216"},  // the last whole record
      {&torn, 0, UINT32_MAX, "R109217"},  // only part of it is there
      {&twins, 0, UINT32_MAX, "Twin"},
      {&with_tail, 0, 50000, "R49999"},
      {&with_tail, 0, 50000, "R50000"},  // past the limit
      {&whole_blocks, 0, kBig, "nobody"},
      {&torn, 0, kBig + 17, "nobody"},  // the limit reached, the cut record after it
      {&torn, 0, 3360, "nobody"},
      {&with_tail, 5 * kRec, UINT32_MAX, "R60005"},  // numbered from where the reading begins
      {&with_tail, 7, UINT32_MAX, "nobody"},
      {&small, 0, UINT32_MAX, "R2999"},
      {&small, 0, UINT32_MAX, "nobody"},
      {&small, 0, 840, "R840"},
  };
  const std::string* put = nullptr;
  for (const auto& c : cases) {
    if (put != c.file) Put("QZ.DAT", *c.file);
    put = c.file;
    Wanted w;
    w.name = c.name;
    EXPECT_EQ(Search(c.start, c.limit, w), Plain(*c.file, c.start, c.limit, c.name))
        << c.name << " from " << c.start << " limit " << c.limit << " in " << c.file->size() << " bytes";
  }
}

TEST_P(RecordLookUp, EmptyFilesAndFilesOfLessThanARecord) {
  for (const std::string& file : {std::string(), Rec(0).substr(0, 77), Rec(0)}) {
    Put("QZ.DAT", file);
    for (const char* name : {"R0", ""}) {
      Wanted w;
      w.name = name;
      EXPECT_EQ(Search(0, UINT32_MAX, w), Plain(file, 0, UINT32_MAX, name)) << file.size() << " bytes, " << name;
    }
  }
}

// Another node appends while the file is read: the reading goes on to the
// end the file has when it gets there, and finds what was added; a cut
// record at the end that the other node writes whole is found as well.
TEST_P(RecordLookUp, RecordsAddedDuringTheReadingAreFound) {
  struct Case {
    uint32_t records;
    std::size_t torn;
    uint32_t trigger;
  } cases[] = {{3000, 0, 10}, {109200, 0, 5}, {109200, 0, 109199}, {109230, 30, 70000}, {3000, 30, 2999}};
  for (const auto& c : cases) {
    const std::size_t end = c.records * kRec;
    Put("QZ.DAT", Recs(0, c.records) + Rec(c.records).substr(0, c.torn));
    Wanted w;
    w.name = "R" + std::to_string(c.records + 3);
    w.trigger = "R" + std::to_string(c.trigger);
    w.change = [&] { WriteAt(end, Recs(c.records, c.records + 5)); };
    const Outcome o = Search(0, UINT32_MAX, w);
    EXPECT_TRUE(o.found) << c.records << " records, change at " << c.trigger;
    EXPECT_EQ(o.index, c.records + 3) << c.records;
    EXPECT_EQ(o.record, Rec(c.records + 3)) << c.records;
  }
}

// A program cuts the file short while it is read. On DOS the reading ends
// at the cut unless it was past it already, in the block it had read; a
// host that reads ahead may have read more before the cut. Either way the
// answer is the one that the file up to some point at or after the cut
// gives: the cut itself, the end of a block past it, or the whole file.
TEST_P(RecordLookUp, AFileCutShortDuringTheReadingEndsItThere) {
  constexpr uint32_t kRecords = 109230;
  const std::string file = Recs(0, kRecords);
  struct Case {
    uint32_t trigger;
    std::size_t cut;
    const char* name;
  } cases[] = {
      {2, 500 * kRec + 20, "R90000"},  // cut away
      {2, 500 * kRec + 20, "R300"},    // kept
      {2, 500 * kRec + 20, "nobody"},
      {2, 0, "R5"},  // emptied
      {100000, 60000 * kRec, "R70000"},
      {100000, 60000 * kRec, "R59999"},
      {kRecords - 1, 60000 * kRec + 1, "nobody"},
      {1000, 1500 * kRec, "nobody"},  // a cut within the block the reading is in
  };
  for (const auto& c : cases) {
    Put("QZ.DAT", file);
    Wanted w;
    w.name = c.name;
    w.trigger = "R" + std::to_string(c.trigger);
    w.change = [&] { Cut(c.cut); };
    const Outcome o = Search(0, UINT32_MAX, w);
    // DOS had read the block the trigger is in when the file was cut.
    const std::size_t dos_end =
        std::max(c.cut, std::min(file.size(), (c.trigger * kRec / kBlockBytes + 1) * kBlockBytes));
    if (IsSim()) {
      EXPECT_EQ(o, Plain(file.substr(0, dos_end), 0, UINT32_MAX, c.name)) << c.name << " cut at " << c.cut;
      continue;
    }
    std::vector<std::size_t> ends = {c.cut, file.size()};
    for (std::size_t at = kBlockBytes; at < file.size(); at += kBlockBytes)
      if (at > c.cut) ends.push_back(at);
    bool one_of_them = false;
    for (std::size_t e : ends) one_of_them |= o == Plain(file.substr(0, e), 0, UINT32_MAX, c.name);
    EXPECT_TRUE(one_of_them) << c.name << " cut at " << c.cut << ": " << o;
  }
}

QZ_BOTH_BACKENDS(RecordLookUp);

}  // namespace
