#pragma once
// Shared helpers of the tests: scratch directories on the host, running the
// real binaries, reading files.
#include <netinet/in.h>
#include <cstddef>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);  // "" when missing
bool FileExists(const std::string& path);

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};
// Runs a program with arguments in a directory, with extra environment
// settings ("NAME=value"), standard input from /dev/null unless given.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env = {}, const std::string& input = "");

// A program started the way a BBS starts a door: in a session of its own,
// with the given descriptors as its 0, 1 and 2 (-1: left closed), every
// descriptor in keep passed on under its own number, and, when ctty is
// set, fd 0 (a pty slave) as its controlling terminal.
struct Started {
  int pid = -1;
};
Started Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env, const int (&std_fds)[3], const std::vector<int>& keep = {},
              bool ctty = false);
// The exit code (128 + the signal for a program killed by one), or -1
// when it has not ended within timeout_ms (it is then killed).
int WaitExit(Started& started, int timeout_ms);
// A pty of 25 lines by 80 columns, as the sysop's terminal on the BBS
// machine; the master end is not passed on to programs started. False
// when none could be had.
bool OpenPty(int& master, int& slave);
// Reads what a door writes on fd (a pty master, or the caller's end of a
// line) into out until the door ends it or seconds have passed; answer is
// written once, when question stands in out. Whether it was written.
bool ReadAnswering(int fd, const std::string& question, const std::string& answer, int seconds, std::string& out);
// What a caller reads on fd, appended to seen, until text stands in it
// after mark; mark then stands just after text. False when the line ends
// or stays quiet for 20 s first.
bool ReadUntil(int fd, const std::string& text, std::string& seen, std::size_t& mark);
// A TCP socket on 127.0.0.1 at a port the system picks, listening with
// backlog (not listening when backlog < 0), its address in at; -1 when
// none could be had. Not passed on to programs started.
int LoopbackSocket(int backlog, sockaddr_in& at);
// Sets path's modification and access time to noon, local time, on 1 June
// of year; false when it cannot.
bool StampOnJuneFirst(const std::string& path, int year);
// Processes (other than this one) whose current directory is dir.
std::vector<int> ProcessesIn(const std::string& dir);

// libfaketime's environment for a program whose clock is to start at at
// ("1995-03-15 10:00:40") and run on from there: LD_PRELOAD and FAKETIME.
// Empty when the library (Debian package faketime) is not installed.
std::vector<std::string> FakeTimeEnv(const std::string& at);

std::string BinPath(const std::string& name);  // build/bin/name
std::string SourcePath(const std::string& rel);

}  // namespace testing_support
