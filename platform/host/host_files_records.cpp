// FindRecord on the host: the blocks DOS would read one after the other
// are read in pieces by a few threads at once, straight from the page
// cache with pread, and the first match in file order is the answer. A
// file cut short or grown while it is read needs no guard: a piece that
// comes back short ends the reading at once, and from the DOS block where
// it fell short the file is read on as DOS reads it, to whatever end it
// has by then.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/host_files.h"

namespace platform::host {

namespace {

// A piece is two DOS blocks (128 KiB of user records), so the blocks nest
// in the pieces, and a reader's buffer stays in its core's cache while its
// records are looked at: with pieces of half a megabyte the same four
// readers took a quarter longer. A reader is worth its start for a
// megabyte or so; four of them read a 78 MB file in about a third of the
// time `cat` takes, and more gain little on a machine the nodes share.
constexpr uint64_t kBlocksAPiece = 2;
constexpr uint64_t kPiecesAReader = 8;
constexpr unsigned kMaxReaders = 4;
constexpr uint64_t kNone = UINT64_MAX;

void LowerTo(std::atomic<uint64_t>& value, uint64_t to) {
  uint64_t now = value.load(std::memory_order_relaxed);
  while (to < now && !value.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
  }
}

struct Scan {
  int fd = -1;
  off_t start = 0;
  std::size_t record_size = 0;
  uint64_t block_records = 0;  // records of one DOS block
  uint64_t blocks = 0;         // whole DOS blocks in the file when the scan began, all below the limit
  RecordTest test = nullptr;
  const void* context = nullptr;
  std::atomic<uint64_t> next_piece{0};
  // The first DOS block that did not come back whole, and the record
  // number of the first match found: nothing after either is needed.
  std::atomic<uint64_t> short_block{kNone};
  std::atomic<uint64_t> first_match{kNone};
};

// One reader's buffer and the first record it found.
struct Reader {
  std::vector<uint8_t> buffer;
  uint64_t match = kNone;
  std::vector<uint8_t> record;
};

void ReadPieces(Scan& s, Reader& r) {
  const std::size_t block_bytes = s.block_records * s.record_size;
  for (;;) {
    const uint64_t piece = s.next_piece.fetch_add(1, std::memory_order_relaxed);
    const uint64_t first = piece * kBlocksAPiece;
    if (first >= s.blocks) return;
    const uint64_t match = s.first_match.load(std::memory_order_relaxed);
    if (first > s.short_block.load(std::memory_order_relaxed) || (match != kNone && first > match / s.block_records))
      return;
    const uint64_t blocks = std::min(kBlocksAPiece, s.blocks - first);
    const std::size_t want = blocks * block_bytes;
    const off_t at = s.start + static_cast<off_t>(first * block_bytes);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = pread(s.fd, r.buffer.data() + got, want - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    const uint64_t whole = got / block_bytes;
    if (whole < blocks) LowerTo(s.short_block, first + whole);
    const std::size_t records = whole * s.block_records;
    for (std::size_t i = 0; i < records; ++i) {
      const uint8_t* rec = r.buffer.data() + i * s.record_size;
      if (!s.test(rec, s.context)) continue;
      const uint64_t index = first * s.block_records + i;
      if (index < r.match) {
        r.match = index;
        std::memcpy(r.record.data(), rec, s.record_size);
      }
      LowerTo(s.first_match, index);
      break;
    }
  }
}

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

uint16_t HostFiles::FindRecord(uint16_t handle, uint16_t record_size, uint32_t limit, RecordTest test,
                               const void* context, uint8_t* match, RecordSearch& found) {
  // Anything but a readable regular file with a place to read from is read
  // as DOS reads it, errors and all.
  auto as_dos = [&] { return ReadForRecord(handle, record_size, limit, test, context, match, 0, found); };
  if (record_size == 0 || handle >= handles_.size() || handles_[handle].fd < 0 || handles_[handle].access == 1)
    return as_dos();
  const int fd = handles_[handle].fd;
  struct stat st {};
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return as_dos();

  Scan s;
  s.fd = fd;
  s.start = start;
  s.record_size = record_size;
  s.block_records = RecordsARead(record_size);
  const uint64_t records = st.st_size > start ? static_cast<uint64_t>(st.st_size - start) / record_size : 0;
  s.blocks = std::min<uint64_t>(records, limit) / s.block_records;
  s.test = test;
  s.context = context;
  if (s.blocks == 0) return as_dos();
  const uint64_t pieces = (s.blocks + kBlocksAPiece - 1) / kBlocksAPiece;
  const auto readers = static_cast<unsigned>(
      std::min<uint64_t>({kMaxReaders, UsableCpus(), std::max<uint64_t>(1, pieces / kPiecesAReader)}));

  std::vector<Reader> own;
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(readers - 1);
    own.resize(readers);
    for (Reader& r : own) {
      r.buffer.resize(kBlocksAPiece * s.block_records * record_size);
      r.record.resize(record_size);
    }
  } catch (const std::bad_alloc&) {
    return as_dos();
  }
  // The helpers take no signal, so each still reaches a thread that was
  // there before the reading and is there after it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    for (unsigned i = 1; i < readers; ++i) helpers.emplace_back(ReadPieces, std::ref(s), std::ref(own[i]));
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are read it all.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ReadPieces(s, own[0]);
  for (std::thread& t : helpers) t.join();

  const uint64_t end_block = std::min(s.short_block.load(), s.blocks);
  const auto first =
      std::min_element(own.begin(), own.end(), [](const Reader& a, const Reader& b) { return a.match < b.match; });
  const std::size_t block_bytes = s.block_records * record_size;
  if (first->match < end_block * s.block_records) {
    found = RecordSearch{};
    found.found = true;
    found.index = static_cast<uint32_t>(first->match);
    std::memcpy(match, first->record.data(), record_size);
    // Where DOS's reads stop: after the block that held the match.
    const uint64_t block = first->match / s.block_records;
    if (lseek(fd, start + static_cast<off_t>((block + 1) * block_bytes), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return 0;
  }
  // No match in the whole blocks read: the rest as DOS reads it, from the
  // first block that was not read whole (again, should it have failed).
  if (lseek(fd, start + static_cast<off_t>(end_block * block_bytes), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return ReadForRecord(handle, record_size, limit, test, context, match,
                       static_cast<uint32_t>(end_block * s.block_records), found);
}

}  // namespace platform::host
