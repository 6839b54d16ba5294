#pragma once
// Shared helpers of the tests: scratch directories on the host, running the
// real binaries, reading files.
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

std::string BinPath(const std::string& name);  // build/bin/name
std::string SourcePath(const std::string& rel);

}  // namespace testing_support
