#pragma once
// The program's run time: how a program ends (Halt, run-time errors, the
// exit chain) and the file variables whose failures become run-time errors.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Thrown by Halt and RunError; only RunProgram catches it. Code between
// must let it pass (no catch (...) that swallows).
struct ProgramEnd {};

[[noreturn]] void Halt(int code);
// The fault address is where RunError was called from.
[[noreturn, gnu::noinline]] void RunError(uint16_t code);
[[noreturn]] void RunErrorAt(uint16_t code, uint32_t fault_address);
// Ends with a run-time error when a DOS call failed.
[[gnu::noinline]] void IOCheck(uint16_t dos_error);

// Four upper-case hexadecimal digits, as the run time and the logs show a
// segment or an offset.
std::string Hex4(uint16_t value);

int ExitCode();
void SetExitCode(int code);
bool ErrorPending();
// The name of the file variable whose operation raised the pending
// run-time error, as the program assigned it; empty when the error came
// from elsewhere.
const std::string& FaultFile();
uint32_t ErrorAddr();
void ClearErrorAddr();  // the run time then reports nothing of its own

// The exit chain: one procedure pointer; each procedure that installs
// itself remembers the previous value and puts it back when it runs.
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;

// File-open mode for record and untyped files (int 21h 3Dh AL).
extern uint8_t FileMode;

// Runs body, then the exit chain, and returns the exit code. Halt, a
// run-time error or an escaping C++ exception end body; an exception in
// an exit procedure ends that procedure the same way and the chain goes on.
int RunProgram(const std::function<void()>& body);

// A text file variable: lines read with CR LF or LF (Ctrl-Z ends the
// file), written with the machine's line end.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  void Assign(std::string_view name) { name_ = open_name_ = name; }
  // Named name in errors, opened as on_disk: the name as a directory search
  // found it, so the open needs no search of its own.
  void AssignFound(std::string_view name, std::string_view on_disk) {
    name_ = name;
    open_name_ = on_disk;
  }
  const std::string& name() const { return name_; }
  void Reset();    // read
  void Rewrite();  // create or empty, then write
  void Append();   // write at the end
  // The same, returning the DOS error instead of ending the program.
  uint16_t TryReset();
  uint16_t TryAppend();
  uint16_t TryRewrite();

  // One line, at most capacity characters; the rest of a longer line is
  // skipped. At the end of the file: an empty line.
  std::string ReadLn(std::size_t capacity = 255);
  // The same into line, whose storage is kept from one line to the next.
  void ReadLn(std::string& line, std::size_t capacity);
  // The same line as a view: of the file's buffer when it lies there whole
  // with its line end (good until the next read or Eof), else of line,
  // read into as above.
  std::string_view ReadLnView(std::string& line, std::size_t capacity);
  bool Eof();
  // The next line (and the Eof before it) can be had without reading the
  // file: its end is in the buffer.
  bool LineBuffered() const;
  // Reading stops after this many bytes, as if the file ended there; for
  // the next Reset too.
  void LimitRead(uint32_t bytes) { read_limit_ = read_left_ = bytes; }
  // Ctrl-Z as a byte of a line, for a file of host names, which may hold
  // one.
  void KeepCtrlZ() {
    ctrl_z_ends_ = false;
    stops_known_ = false;
  }
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});
  void Close();
  // Writes out what is buffered and closes, returning the DOS error
  // instead of ending the program (the file is closed either way).
  uint16_t TryClose();
  bool is_open() const { return open_; }

 private:
  bool Fill();
  void FlushOut();
  // Where the first CR, LF or Ctrl-Z in the buffer at or after from is,
  // or the buffer's end.
  std::size_t NextStop(std::size_t from) const;

  std::string name_;
  std::string open_name_;
  bool open_ = false;
  bool reading_ = false;
  bool at_end_ = false;
  uint16_t handle_ = 0;
  // Text written and not yet handed to DOS.
  std::string out_;
  // What the last read brought: in_size_ bytes, read from pos_ on. The
  // storage is made once and never filled beforehand, so the read of a
  // short file touches only the memory it fills.
  std::unique_ptr<char[]> in_;
  std::size_t in_capacity_ = 0;
  std::size_t in_size_ = 0;
  std::size_t pos_ = 0;
  uint32_t read_limit_ = UINT32_MAX;
  uint32_t read_left_ = UINT32_MAX;
  bool ctrl_z_ends_ = true;
  // One past the last LF the last read brought (or Ctrl-Z, where it ends
  // the file), found once a read: LineBuffered is asked after every line.
  mutable std::size_t stops_end_ = 0;
  mutable bool stops_known_ = false;
};

// A file of fixed-size records (typed) or of bytes (untyped, record size 1),
// opened with FileMode.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  void Assign(std::string_view name) { name_ = name; }
  void Reset(uint16_t record_size);
  void Rewrite(uint16_t record_size);
  uint16_t TryReset(uint16_t record_size);
  uint32_t FileSize();  // whole records
  uint32_t FilePos();
  void Seek(uint32_t record);
  bool Eof();
  // Reads one record; a short read is run-time error 100.
  void Read(void* record);
  // Reads up to count records, returns how many whole ones came.
  std::size_t BlockRead(void* buf, std::size_t count);
  void Write(const void* record);
  void BlockWrite(const void* buf, std::size_t count);
  void Truncate();
  void Close();
  bool is_open() const { return open_; }
  uint16_t handle() const { return handle_; }
  uint16_t record_size() const { return record_size_; }

 private:
  void CheckOpen() const;
  std::string name_;
  bool open_ = false;
  uint16_t handle_ = 0;
  uint16_t record_size_ = 128;
};

}  // namespace platform
