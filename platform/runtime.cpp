#include "platform/runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/byte_scan.h"
#include "platform/machine.h"

// Start of the program image (GNU ld): fault addresses are reported
// relative to it, so they are the same from run to run.
extern "C" const char __executable_start;

namespace platform {

ExitProcedure ExitProc = nullptr;
uint8_t FileMode = 2;

namespace {

int g_exit_code = 0;
bool g_error_pending = false;
uint32_t g_error_addr = 0;
// A function's own, so that a program run from a static initialiser (a
// test that starts itself as a child) finds it constructed.
std::string& FaultFileName() {
  static std::string name;
  return name;
}

constexpr uint16_t kReadPastEof = 100;
constexpr uint16_t kDiskWriteError = 101;
constexpr uint16_t kFileNotOpen = 103;
constexpr uint16_t kFileNotOpenForInput = 104;
constexpr uint16_t kFileNotOpenForOutput = 105;
constexpr uint16_t kHeapOverflow = 203;
constexpr uint16_t kRangeCheck = 201;
constexpr uint16_t kUnhandledException = 217;

uint32_t CodeAddress(const void* where) {
  auto at = reinterpret_cast<uintptr_t>(where);
  auto base = reinterpret_cast<uintptr_t>(&__executable_start);
  return static_cast<uint32_t>(at >= base ? at - base : at);
}

// Records why body or an exit procedure ended.
void TakeEnd(std::exception_ptr end) {
  try {
    std::rethrow_exception(end);
  } catch (const ProgramEnd&) {
    return;
  } catch (const std::bad_alloc&) {
    g_exit_code = kHeapOverflow;
    g_error_pending = true;
    g_error_addr = 0;
  } catch (const std::out_of_range&) {
    g_exit_code = kRangeCheck;
    g_error_pending = true;
    g_error_addr = 0;
  } catch (const std::length_error&) {
    g_exit_code = kRangeCheck;
    g_error_pending = true;
    g_error_addr = 0;
  } catch (...) {
    g_exit_code = kUnhandledException;
    g_error_pending = true;
    g_error_addr = 0;
  }
  FaultFileName().clear();
}

// A failed operation of a file variable: the run-time error, with the
// file's name kept for the logs.
[[noreturn]] void RaiseFileError(const std::string& name, uint16_t code, uint32_t fault_address) {
  g_exit_code = code;
  g_error_pending = true;
  g_error_addr = fault_address;
  FaultFileName() = name;
  throw ProgramEnd{};
}

[[noreturn, gnu::noinline]] void FileError(const std::string& name, uint16_t code) {
  RaiseFileError(name, code, CodeAddress(__builtin_return_address(0)));
}

[[gnu::noinline]] void FileCheck(const std::string& name, uint16_t dos_error) {
  if (dos_error != 0) RaiseFileError(name, dos_error, CodeAddress(__builtin_return_address(0)));
}

}  // namespace

std::string Hex4(uint16_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v = static_cast<uint16_t>(v >> 4)) s[i] = kDigits[v & 15];
  return s;
}

void Halt(int code) {
  FaultFileName().clear();
  g_exit_code = code;
  g_error_pending = false;
  g_error_addr = 0;
  throw ProgramEnd{};
}

void RunErrorAt(uint16_t code, uint32_t fault_address) {
  FaultFileName().clear();
  g_exit_code = code;
  g_error_pending = true;
  g_error_addr = fault_address;
  throw ProgramEnd{};
}

void RunError(uint16_t code) { RunErrorAt(code, CodeAddress(__builtin_return_address(0))); }

void IOCheck(uint16_t dos_error) {
  if (dos_error != 0) RunErrorAt(dos_error, CodeAddress(__builtin_return_address(0)));
}

int ExitCode() { return g_exit_code; }
void SetExitCode(int code) { g_exit_code = code; }
bool ErrorPending() { return g_error_pending; }
const std::string& FaultFile() { return FaultFileName(); }
uint32_t ErrorAddr() { return g_error_addr; }
void ClearErrorAddr() {
  g_error_pending = false;
  g_error_addr = 0;
}

int RunProgram(const std::function<void()>& body) {
  FaultFileName().clear();
  g_exit_code = 0;
  g_error_pending = false;
  g_error_addr = 0;
  ExitProc = nullptr;
  try {
    body();
  } catch (...) {
    TakeEnd(std::current_exception());
  }
  while (ExitProc != nullptr) {
    ExitProcedure next = ExitProc;
    ExitProc = nullptr;
    try {
      next();
    } catch (...) {
      TakeEnd(std::current_exception());
    }
  }
  if (g_error_pending) {
    std::string text = "Runtime error " + std::to_string(g_exit_code) + " at " +
                       Hex4(static_cast<uint16_t>(g_error_addr >> 16)) + ":" +
                       Hex4(static_cast<uint16_t>(g_error_addr)) + ".";
    M().console().Write(text + "\r\n");
    M().process().WriteStderr(text + "\n");
  }
  M().console().Flush();
  return g_exit_code & 0xFF;
}

// ---- text files ----

namespace {
constexpr std::size_t kTextBuffer = 4096;
constexpr std::size_t kFirstRead = 4096;
constexpr char kCtrlZ = 0x1A;
}  // namespace

TextFile::~TextFile() {
  if (open_) {
    if (!reading_ && !out_.empty()) {
      std::size_t done = 0;
      (void)M().files().Write(handle_, out_.data(), out_.size(), done);
    }
    (void)M().files().Close(handle_);
  }
}

uint16_t TextFile::TryReset() {
  if (open_) Close();
  uint16_t err = M().files().Open(open_name_, open_mode::kRead, handle_);
  if (err) return err;
  open_ = reading_ = true;
  at_end_ = false;
  in_size_ = pos_ = 0;
  read_left_ = read_limit_;
  return 0;
}

uint16_t TextFile::TryRewrite() {
  if (open_) Close();
  uint16_t err = M().files().Create(open_name_, 0, handle_);
  if (err) return err;
  open_ = true;
  reading_ = false;
  out_.clear();
  return 0;
}

uint16_t TextFile::TryAppend() {
  if (open_) Close();
  uint16_t err = M().files().Open(open_name_, open_mode::kWrite, handle_);
  if (err) return err;
  uint32_t pos = 0;
  err = M().files().Seek(handle_, 0, SeekFrom::kEnd, pos);
  if (err) {
    (void)M().files().Close(handle_);
    return err;
  }
  open_ = true;
  reading_ = false;
  out_.clear();
  return 0;
}

void TextFile::Reset() { FileCheck(name_, TryReset()); }
void TextFile::Rewrite() { FileCheck(name_, TryRewrite()); }
void TextFile::Append() { FileCheck(name_, TryAppend()); }

bool TextFile::Fill() {
  if (at_end_) return false;
  // The first read of a file variable takes a small piece: most text files
  // the door reads are that short, and they then need no large buffer.
  const std::size_t piece =
      in_capacity_ == 0 ? std::min(kFirstRead, M().conventions().text_read_bytes) : M().conventions().text_read_bytes;
  std::size_t want = std::min<std::size_t>(piece, read_left_);
  if (want > in_capacity_) {
    in_.reset(new char[want]);
    in_capacity_ = want;
  }
  in_size_ = pos_ = 0;
  std::size_t got = 0;
  if (want > 0) FileCheck(name_, M().files().Read(handle_, in_.get(), want, got));
  in_size_ = got;
  read_left_ -= static_cast<uint32_t>(got);
  stops_known_ = false;
  if (got == 0) at_end_ = true;
  return got != 0;
}

bool TextFile::Eof() {
  if (!open_) FileError(name_, kFileNotOpen);
  if (!reading_) FileError(name_, kFileNotOpenForInput);
  if (pos_ >= in_size_ && !Fill()) return true;
  if (ctrl_z_ends_ && in_[pos_] == kCtrlZ) {
    at_end_ = true;
    in_size_ = pos_ = 0;
    return true;
  }
  return false;
}

bool TextFile::LineBuffered() const {
  if (pos_ >= in_size_) return false;
  if (!stops_known_) {
    stops_end_ = in_size_;
    while (stops_end_ > 0 && in_[stops_end_ - 1] != '\n' && !(ctrl_z_ends_ && in_[stops_end_ - 1] == kCtrlZ))
      --stops_end_;
    stops_known_ = true;
  }
  return pos_ < stops_end_;
}

std::string TextFile::ReadLn(std::size_t capacity) {
  std::string line;
  ReadLn(line, capacity);
  return line;
}

std::size_t TextFile::NextStop(std::size_t from) const {
  // LF, CR and Ctrl-Z as a mask: one test a byte at each control byte.
  constexpr uint32_t kStops = 1u << '\n' | 1u << '\r' | 1u << kCtrlZ;
  const char* data = in_.get();
  const std::size_t size = in_size_;
  for (std::size_t end = from;;) {
    end += FirstByteBelow(data + end, size - end, kCtrlZ + 1);
    if (end == size || ((kStops >> static_cast<unsigned char>(data[end])) & 1)) return end;
    ++end;
  }
}

std::string_view TextFile::ReadLnView(std::string& line, std::size_t capacity) {
  // A line that ends in LF or CR LF within the buffer and within capacity
  // reads as ReadLn would read it, without a copy; anything else (a lone
  // CR, Ctrl-Z, a line longer than capacity or running past the buffer)
  // goes the long way.
  if (open_ && reading_ && pos_ < in_size_) {
    const std::size_t end = NextStop(pos_);
    const char* data = in_.get();
    if (end < in_size_ && end - pos_ <= capacity) {
      std::size_t next = 0;
      if (data[end] == '\n')
        next = end + 1;
      else if (data[end] == '\r' && end + 1 < in_size_ && data[end + 1] == '\n')
        next = end + 2;
      if (next != 0) {
        const std::string_view view(data + pos_, end - pos_);
        pos_ = next;
        return view;
      }
    }
  }
  ReadLn(line, capacity);
  return line;
}

void TextFile::ReadLn(std::string& line, std::size_t capacity) {
  if (!open_) FileError(name_, kFileNotOpen);
  if (!reading_) FileError(name_, kFileNotOpenForInput);
  line.clear();
  bool cr_pending = false;
  for (;;) {
    if (pos_ >= in_size_ && !Fill()) break;
    if (!cr_pending) {
      // The bytes up to the next CR, LF or Ctrl-Z go in one piece.
      const std::size_t end = NextStop(pos_);
      if (end > pos_) {
        if (line.size() < capacity) line.append(in_.get() + pos_, std::min(end - pos_, capacity - line.size()));
        pos_ = end;
        continue;
      }
    }
    char c = in_[pos_];
    if (ctrl_z_ends_ && c == kCtrlZ) {
      at_end_ = true;
      in_size_ = pos_ = 0;
      break;
    }
    ++pos_;
    if (c == '\n') break;
    if (cr_pending && line.size() < capacity) line.push_back('\r');
    cr_pending = (c == '\r');
    if (!cr_pending && line.size() < capacity) line.push_back(c);
  }
}

void TextFile::FlushOut() {
  if (out_.empty()) return;
  std::size_t done = 0;
  FileCheck(name_, M().files().Write(handle_, out_.data(), out_.size(), done));
  if (done != out_.size()) FileError(name_, kDiskWriteError);
  out_.clear();
}

void TextFile::Write(std::string_view text) {
  if (!open_) FileError(name_, kFileNotOpen);
  if (reading_) FileError(name_, kFileNotOpenForOutput);
  out_.append(text);
  if (out_.size() >= kTextBuffer) FlushOut();
}

void TextFile::WriteLn(std::string_view text) {
  Write(text);
  Write(M().conventions().line_end);
}

uint16_t TextFile::TryClose() {
  if (!open_) return kFileNotOpen;
  uint16_t err = 0;
  if (!reading_ && !out_.empty()) {
    std::size_t done = 0;
    err = M().files().Write(handle_, out_.data(), out_.size(), done);
    if (err == 0 && done != out_.size()) err = kDiskWriteError;
  }
  open_ = false;
  out_.clear();
  in_size_ = pos_ = 0;
  uint16_t close_err = M().files().Close(handle_);
  return err ? err : close_err;
}

void TextFile::Close() {
  if (!open_) FileError(name_, kFileNotOpen);
  if (!reading_) FlushOut();
  open_ = false;
  out_.clear();
  in_size_ = pos_ = 0;
  FileCheck(name_, M().files().Close(handle_));
}

// ---- record files ----

RecordFile::~RecordFile() {
  if (open_) (void)M().files().Close(handle_);
}

uint16_t RecordFile::TryReset(uint16_t record_size) {
  if (open_) Close();
  uint16_t err = M().files().Open(name_, FileMode, handle_);
  if (err) return err;
  open_ = true;
  record_size_ = record_size;
  return 0;
}

void RecordFile::Reset(uint16_t record_size) { FileCheck(name_, TryReset(record_size)); }

void RecordFile::Rewrite(uint16_t record_size) {
  if (open_) Close();
  FileCheck(name_, M().files().Create(name_, 0, handle_));
  open_ = true;
  record_size_ = record_size;
}

void RecordFile::CheckOpen() const {
  if (!open_) FileError(name_, kFileNotOpen);
}

uint32_t RecordFile::FileSize() {
  CheckOpen();
  uint32_t here = 0, end = 0;
  FileCheck(name_, M().files().Seek(handle_, 0, SeekFrom::kCurrent, here));
  FileCheck(name_, M().files().Seek(handle_, 0, SeekFrom::kEnd, end));
  FileCheck(name_, M().files().Seek(handle_, static_cast<int32_t>(here), SeekFrom::kStart, here));
  return end / record_size_;
}

uint32_t RecordFile::FilePos() {
  CheckOpen();
  uint32_t here = 0;
  FileCheck(name_, M().files().Seek(handle_, 0, SeekFrom::kCurrent, here));
  return here / record_size_;
}

void RecordFile::Seek(uint32_t record) {
  CheckOpen();
  uint32_t pos = 0;
  FileCheck(name_, M().files().Seek(handle_, static_cast<int32_t>(record * record_size_), SeekFrom::kStart, pos));
}

bool RecordFile::Eof() { return FilePos() >= FileSize(); }

void RecordFile::Read(void* record) {
  CheckOpen();
  std::size_t got = 0;
  FileCheck(name_, M().files().Read(handle_, record, record_size_, got));
  if (got != record_size_) FileError(name_, kReadPastEof);
}

std::size_t RecordFile::BlockRead(void* buf, std::size_t count) {
  CheckOpen();
  std::size_t got = 0;
  FileCheck(name_, M().files().Read(handle_, buf, count * record_size_, got));
  return got / record_size_;
}

void RecordFile::Write(const void* record) { BlockWrite(record, 1); }

void RecordFile::BlockWrite(const void* buf, std::size_t count) {
  CheckOpen();
  std::size_t done = 0;
  FileCheck(name_, M().files().Write(handle_, buf, count * record_size_, done));
  if (done != count * record_size_) FileError(name_, kDiskWriteError);
}

void RecordFile::Truncate() {
  CheckOpen();
  std::size_t done = 0;
  FileCheck(name_, M().files().Write(handle_, nullptr, 0, done));
}

void RecordFile::Close() {
  CheckOpen();
  open_ = false;
  FileCheck(name_, M().files().Close(handle_));
}

}  // namespace platform
