// The sysop's commands of the real binary, run in a node's working
// directory as a sysop runs them: --check finds each set-up mistake and
// changes nothing; --users reads and edits QZUSERS.DAT so that the next
// visit goes by it, refuses bad input with the file untouched, and loses
// nothing while doors run; and every visit leaves one line in the system
// log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "door/user_file.h"
#include "support/drop_files.h"
#include "support/test_support.h"
#include "support/user_records.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::UserRecordBytes;
using testing_support::WriteFile;

const char kOffer3[] = "You have 3 updated listing files.  Download them? ";
const char kMenu[] = "Please choose a protocol";

// Every file under dir with its mode, size, stamp and bytes: what a
// command that writes nothing leaves as it was.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
    if (S_ISREG(st.st_mode) && st.st_size < 100000) v += " " + ReadFile(e.path());
    t[e.path().string()] = v;
  }
  return t;
}

// A node as the guide sets one up: the program in its own directory (the
// logs go beside it), a working directory with QZDOOR.CFG and QZUSERS.DAT,
// three listings, a copy directory, a demonstration file, and the BBS's
// DOOR.SYS in a directory of its own. Protocol X and Y send the list with
// cat and note which key ran.
struct Node {
  Node() {
    fs::create_directory(dir_ / "bin");
    door_ = dir_ / "bin/qzdoor";
    fs::copy_file(testing_support::BinPath("qzdoor"), door_);
    for (const char* d : {"work", "lists", "copy", "bbs"}) fs::create_directory(dir_ / d);
    for (const auto& [name, year] : std::vector<std::pair<std::string, int>>{
             {"QZLIST01.TXT", 2000}, {"QZLIST02.TXT", 2001}, {"QZLIST03.TXT", 2020}}) {
      WriteFile(dir_ / ("lists/" + name), "<" + name + ">");
      EXPECT_TRUE(testing_support::StampOnJuneFirst(dir_ / ("lists/" + name), year));
    }
    WriteFile(dir_ / "demo.zip", "demo");
    // The door applies a template's redirections to the whole command:
    // the note of the key is the programs' own.
    fs::create_directory(dir_ / "tools");
    for (char key : {'X', 'Y'}) {
      std::string tool = dir_ / (std::string("tools/send-") + key);
      WriteFile(tool, std::string("#!/bin/sh\necho ") + key + " >>picked\nexec xargs -d '\\n' -a QZDOOR.BEW cat\n");
      chmod(tool.c_str(), 0755);
      templates_.push_back(tool + " QZDOOR.BEW");
    }
    templates_.push_back("xargs -d '\\n' -a QZDOOR.BEW cat");
    WriteConfig();
    WriteFile(dir_ / "bbs/DOOR.SYS", testing_support::GapDropFile({.name = "JOHN DOE", .graphics = "GR"}));
    users_ = UserRecordBytes("Alice Able", '?', 1995) + UserRecordBytes("John Doe", '?', 2030) +
             UserRecordBytes("Bob Baker", 'Z', 2010);
    WriteFile(dir_ / "work/QZUSERS.DAT", users_);
    env_ = {"FOSSIL=COM1=stdio", "QZDOOR_WATCH_DIR=" + (dir_ / "run")};
  }
  void WriteConfig() {
    WriteFile(dir_ / "work/qzdoor.cfg", list_dir_.value_or(dir_ / "lists") + "\n*.*\n" + (dir_ / "copy") + "\n" +
                                            templates_[0] + "\n" + templates_[1] + "\n" + templates_[2] + "\n" +
                                            (dir_ / "demo.zip") + "\n");
  }
  RunResult Door(const std::vector<std::string>& args, std::vector<std::string> extra = {}) {
    std::vector<std::string> env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    return testing_support::Run(door_, args, dir_ / "work", env);
  }
  std::string Users() { return ReadFile(dir_ / "work/QZUSERS.DAT"); }
  // One visit of the drop file's caller on a socket; answer is sent at
  // the offer (after at_offer has run). What the caller saw.
  std::string Visit(const std::string& answer, int& exit_code, std::vector<std::string> extra = {},
                    const std::function<void()>& at_offer = {}) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::vector<std::string> env = {"FOSSIL=COM1=fd:" + std::to_string(fds[0]), "QZDOOR_WATCH_DIR=" + (dir_ / "run")};
    env.insert(env.end(), extra.begin(), extra.end());
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int std_fds[3] = {null, null, null};
    auto started = testing_support::Start(door_, {dir_ / "bbs"}, dir_ / "work", env, std_fds, {fds[0]});
    close(fds[0]);
    close(null);
    std::string seen;
    std::size_t mark = 0;
    if (testing_support::ReadUntil(fds[1], "Download them? ", seen, mark)) {
      if (at_offer) at_offer();
      EXPECT_EQ(write(fds[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      while (testing_support::ReadUntil(fds[1], "\x01 never sent", seen, mark)) {
      }
    }
    exit_code = testing_support::WaitExit(started, 30000);
    close(fds[1]);
    return seen;
  }
  TempDir dir_;
  std::string door_;
  std::vector<std::string> templates_;
  std::optional<std::string> list_dir_;
  std::string users_;
  std::vector<std::string> env_;
};

class SysopNode : public ::testing::Test, public Node {};

// ---- --check ----

TEST_F(SysopNode, CheckOfAGoodNodeIsAllOkAndWritesNothing) {
  auto before = Tree(dir_.path());
  RunResult r = Door({"--check", dir_ / "bbs"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  for (const char* finding :
       {"OK   QZDOOR.CFG read\n", "3 listings match *.*; 0 of them newer than a week ago", "protocol X: /",
        "protocol Z: xargs is /", "demonstration file ", "QZUSERS.DAT: 3 records, lockable", "FOSSIL COM1=stdio",
        "Door.Sys is a GAP/PCBoard Style", "OK   caller John Doe, node 001, remote on COM1, 30 minutes, ANSI\n"})
    EXPECT_NE(r.out.find(finding), std::string::npos) << finding << "\n" << r.out;
  for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
    EXPECT_TRUE(r.out.compare(at, 5, "OK   ") == 0 || r.out.compare(at, 5, "WARN ") == 0) << r.out.substr(at);
  EXPECT_EQ(Tree(dir_.path()), before) << "the check wrote something";
}

TEST_F(SysopNode, CheckReadsEveryDropFileLayoutAsTheDoorDoes) {
  struct Case {
    const char* file;
    std::string content;
    const char* style;
    const char* caller;
  };
  const Case cases[] = {
      {"DOOR.SYS", testing_support::GapDropFile({.port = "COM0:", .name = "SYSOP"}), "GAP/PCBoard",
       "caller Sysop, node 001, local, 30 minutes, plain text"},
      {"door.sys", "JANE ROE\r\n2\r\n2400\r\n45\r\nG\r\n", "RemoteAccess 1.11",
       "caller Jane Roe, node 001, remote on COM2, 45 minutes, ANSI"},
      {"DOOR32.SYS", "0\r\n0\r\n38400\r\nBBS\r\n1\r\nMARY MAJOR\r\nmm\r\n10\r\n20\r\n1\r\n7\r\n", "Door32 Style",
       "caller Mary Major, node 007, local, 20 minutes, ANSI"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "bbs");
    fs::create_directory(dir_ / "bbs");
    WriteFile(dir_ / ("bbs/" + std::string(c.file)), c.content);
    RunResult r = Door({"--check", dir_ / "bbs"});
    EXPECT_NE(r.out.find(c.style), std::string::npos) << c.file << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("OK   ") + c.caller + "\n"), std::string::npos) << c.file << "\n" << r.out;
  }
}

TEST_F(SysopNode, CheckNamesEachMistake) {
  struct Mistake {
    const char* what;
    std::function<void(Node&)> make;
    const char* finding;  // the FAIL line starts with it
    std::vector<std::string> env = {};
    bool drop_file = false;
  };
  const std::vector<Mistake> mistakes = {
      {"no QZDOOR.CFG", [](Node& n) { fs::remove(n.dir_ / "work/qzdoor.cfg"); },
       "FAIL QZDOOR.CFG: DOS ERROR : File not found"},
      {"no listing directory",
       [](Node& n) {
         n.list_dir_ = n.dir_ / "nolists";
         n.WriteConfig();
       },
       "FAIL listing directory "},
      {"no copy directory", [](Node& n) { fs::remove(n.dir_ / "copy"); }, "FAIL copy directory "},
      {"a template's program not on PATH",
       [](Node& n) {
         n.templates_[1] = "qz-no-such-sender -b QZDOOR.BEW";
         n.WriteConfig();
       },
       "FAIL protocol Y: qz-no-such-sender: no such program"},
      {"a template's program not executable",
       [](Node& n) {
         WriteFile(n.dir_ / "work/sender", "#!/bin/sh\n");
         chmod((n.dir_ / "work/sender").c_str(), 0644);
         n.templates_[2] = "./sender QZDOOR.BEW";
         n.WriteConfig();
       },
       "FAIL protocol Z: "},
      {"no demonstration file", [](Node& n) { fs::remove(n.dir_ / "demo.zip"); }, "FAIL demonstration file "},
      {"program directory not writable", [](Node& n) { chmod((n.dir_ / "bin").c_str(), 0555); }, "FAIL log directory "},
      {"a log directory that is not there", [](Node&) {}, "FAIL log directory ", {"QZDOOR_LOG_DIR=/qz-no-such-dir"}},
      {"working directory not writable", [](Node& n) { chmod((n.dir_ / "work").c_str(), 0555); },
       "FAIL working directory "},
      {"a torn user file", [](Node& n) { WriteFile(n.dir_ / "work/QZUSERS.DAT", n.users_ + "torn"); },
       "FAIL QZUSERS.DAT: 238 bytes, not a whole number of 78-byte records: 3 records and 4 bytes more"},
      {"a read-only user file", [](Node& n) { chmod((n.dir_ / "work/QZUSERS.DAT").c_str(), 0444); },
       "FAIL QZUSERS.DAT: DOS ERROR : File access denied"},
      {"a malformed port table", [](Node&) {}, "FAIL FOSSIL \"COM1=modem\"", {"FOSSIL=COM1=modem"}},
      {"a serial port that is not there",
       [](Node&) {},
       "FAIL FOSSIL COM1=tty:/dev/qz-no-such-tty: ",
       {"FOSSIL=COM1=tty:/dev/qz-no-such-tty"}},
      {"a watch directory others may write in",
       [](Node& n) {
         fs::create_directory(n.dir_ / "run");
         chmod((n.dir_ / "run").c_str(), 0777);
       },
       "FAIL node watch directory "},
      {"a watch directory of another user",
       [](Node& n) {
         fs::create_directory(n.dir_ / "run");
         ASSERT_EQ(chown((n.dir_ / "run").c_str(), 65534, 65534), 0);
       },
       "FAIL node watch directory "},
      {"no drop file",
       [](Node& n) { fs::remove(n.dir_ / "bbs/DOOR.SYS"); },
       "FAIL drop file not found: no DOOR.SYS or DOOR32.SYS in ",
       {},
       true},
      {"the drop file's port without a driver",
       [](Node&) {},
       "FAIL COM1 is not in FOSSIL=",
       {"FOSSIL=COM2=stdio"},
       true},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(m.what);
    // Each mistake on a node of its own.
    Node node;
    m.make(node);
    node.env_.insert(node.env_.end(), m.env.begin(), m.env.end());
    std::vector<std::string> args = {"--check"};
    if (m.drop_file) args.push_back(node.dir_ / "bbs");
    RunResult r = node.Door(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + m.finding), std::string::npos) << r.out;
    chmod((node.dir_ / "bin").c_str(), 0755);
    chmod((node.dir_ / "work").c_str(), 0755);
  }
}

// ---- --users ----

TEST_F(SysopNode, UsersListsTabSeparatedForScriptsAndAsJson) {
  RunResult r = Door({"--users"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Alice Able\tnever\tnone\n"
            "John Doe\t2030-01-01 00:00:00\tnone\n"
            "Bob Baker\t2010-01-01 00:00:00\tZ\n");
  EXPECT_EQ(Door({"--users", "list"}).out, r.out);
  r = Door({"--users", "--json", "show", "Bob Baker"});
  EXPECT_EQ(r.out, "{\"name\": \"Bob Baker\", \"last\": \"2010-01-01 00:00:00\", \"protocol\": \"Z\"}\n");
  r = Door({"--users", "list", "--json"});
  EXPECT_EQ(r.out.substr(0, 2), "[\n");
  EXPECT_NE(r.out.find("{\"name\": \"Alice Able\", \"last\": \"never\", \"protocol\": \"none\"},\n"),
            std::string::npos);
}

TEST_F(SysopNode, UsersListIsATableOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_TRUE(testing_support::OpenPty(master, slave));
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int std_fds[3] = {null, slave, slave};
  auto started = testing_support::Start(door_, {"--users"}, dir_ / "work", env_, std_fds);
  close(slave);
  close(null);
  std::string seen;
  testing_support::ReadAnswering(master, "\x01never asked", "", 10, seen);
  EXPECT_EQ(testing_support::WaitExit(started, 10000), 0);
  close(master);
  EXPECT_EQ(seen,
            "NAME        LAST DOWNLOAD        PROTOCOL\r\n"
            "Alice Able  never                none\r\n"
            "John Doe    2030-01-01 00:00:00  none\r\n"
            "Bob Baker   2010-01-01 00:00:00  Z\r\n");
}

TEST_F(SysopNode, ASetProtocolIsUsedByTheNextVisitWithoutTheMenu) {
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "never"}).exit_code, 0);
  RunResult r = Door({"--users", "set", "John Doe", "protocol", "y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "John Doe\tnever\tY\n");
  std::string others = Users();
  int code = -1;
  std::string seen = Visit("Y", code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(seen.find(kOffer3), std::string::npos) << seen;
  EXPECT_EQ(seen.find(kMenu), std::string::npos) << "the menu was shown";
  EXPECT_EQ(ReadFile(dir_ / "work/picked"), "Y\n");
  EXPECT_NE(seen.find("<QZLIST03.TXT>"), std::string::npos);
  // The door stored its date and kept the protocol; no other record moved.
  std::string after = Users();
  ASSERT_EQ(after.size(), others.size());
  door::UserRecord john = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data() + 78));
  EXPECT_EQ(john.Protocol, 'Y');
  EXPECT_GT(john.LastDownload.Year, 2020);
  EXPECT_EQ(after.substr(0, 78), others.substr(0, 78));
  EXPECT_EQ(after.substr(156), others.substr(156));
}

TEST_F(SysopNode, ADateResetToNeverMakesTheNextVisitOfferEveryListing) {
  int code = -1;
  std::string seen = Visit("N", code);
  EXPECT_NE(seen.find("You have no updated listings waiting."), std::string::npos) << "last download in 2030";
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "never"}).exit_code, 0);
  EXPECT_EQ(Users(), UserRecordBytes("Alice Able", '?', 1995) + UserRecordBytes("John Doe", '?', 1995) +
                         UserRecordBytes("Bob Baker", 'Z', 2010));
  seen = Visit("N", code);
  EXPECT_NE(seen.find(kOffer3), std::string::npos) << seen;
  // A date between the listings' stamps offers the ones after it.
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "2010-06-01 12:00"}).exit_code, 0);
  seen = Visit("N", code);
  EXPECT_NE(seen.find("You have 1 updated listing files."), std::string::npos) << seen;
}

TEST_F(SysopNode, RemoveKeepsTheOtherRecordsByteForByte) {
  // A record written by some other tool, with bytes after its name.
  std::string odd = UserRecordBytes("Cy", 'X', 2001);
  odd[40] = 'z';
  WriteFile(dir_ / "work/QZUSERS.DAT", users_ + odd);
  RunResult r = Door({"--users", "remove", "John Doe"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "John Doe: removed, record 1 of 4\n");
  EXPECT_EQ(Users(), users_.substr(0, 78) + users_.substr(156) + odd);
  // A set changes its field only.
  ASSERT_EQ(Door({"--users", "set", "Cy", "protocol", "none"}).exit_code, 0);
  std::string cy = Users().substr(156);
  odd[77] = '?';
  EXPECT_EQ(cy, odd);
}

TEST_F(SysopNode, ARemoveWhileADoorIsOnLeavesTheDoorItsOwnRecord) {
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "never"}).exit_code, 0);
  ASSERT_EQ(Door({"--users", "set", "John Doe", "protocol", "X"}).exit_code, 0);
  const std::string bob = Users().substr(156);
  int code = -1;
  // The door found John as record 1; Alice's going moves him to 0.
  std::string seen = Visit("Y", code, {}, [this] {
    ASSERT_EQ(Door({"--users", "remove", "Alice Able"}).exit_code, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(seen.find("<QZLIST03.TXT>"), std::string::npos);
  std::string after = Users();
  ASSERT_EQ(after.size(), 156u);
  door::UserRecord john = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data()));
  EXPECT_EQ(john.Name.str(), "John Doe");
  EXPECT_GT(john.LastDownload.Year, 2020);
  EXPECT_EQ(after.substr(78), bob) << "the door wrote over the record after its own";
  // Removing the caller himself while he is on: nothing is stored.
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "never"}).exit_code, 0);
  Visit("Y", code, {}, [this] { ASSERT_EQ(Door({"--users", "remove", "John Doe"}).exit_code, 0); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Users(), bob);
}

TEST_F(SysopNode, RemoveKeepsALinkedUserFileShared) {
  // The guide's layout: the nodes' QZUSERS.DAT a link to one file.
  fs::rename(dir_ / "work/QZUSERS.DAT", dir_ / "users.dat");
  fs::create_symlink(dir_ / "users.dat", dir_ / "work/QZUSERS.DAT");
  chmod((dir_ / "users.dat").c_str(), 0660);
  ASSERT_EQ(Door({"--users", "remove", "Alice Able"}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "work/QZUSERS.DAT"));
  EXPECT_EQ(ReadFile(dir_ / "users.dat"), users_.substr(78));
  EXPECT_EQ(fs::status(dir_ / "users.dat").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
}

TEST_F(SysopNode, BadInputIsRefusedWithTheFileUntouched) {
  struct Bad {
    std::vector<std::string> args;
    const char* message;  // in what standard error says
    bool torn = false;
  };
  const Bad bad[] = {
      {{"show", "Nobody"}, "no caller named Nobody"},
      {{"set", "john doe", "protocol", "X"}, "no caller named john doe"},
      {{"remove", "John Doe "}, "no caller named John Doe "},
      {{"set", "John Doe", "last", "2023-02-29"}, "not a date: 2023-02-29"},
      {{"set", "John Doe", "last", "2024-13-01"}, "not a date"},
      {{"set", "John Doe", "last", "yesterday"}, "not a date"},
      {{"set", "John Doe", "last", "1979-12-31"}, "not a date"},
      {{"set", "John Doe", "last", "2024-01-01 24:00"}, "not a date"},
      {{"set", "John Doe", "protocol", "Q"}, "not a protocol: Q"},
      {{"set", "John Doe", "protocol", "XY"}, "not a protocol"},
      {{"set", "John Doe", "protocol", ""}, "not a protocol"},
      {{"set", "John Doe", "name", "Jack"}, "no such field: name"},
      {{"set", "John Doe", "protocol"}, "usage: qzdoor --users"},
      {{"frobnicate"}, "usage: qzdoor --users"},
      {{"list"}, "not a whole number of 78-byte records", true},
      {{"set", "John Doe", "protocol", "X"}, "not a whole number of 78-byte records", true},
      {{"remove", "John Doe"}, "not a whole number of 78-byte records", true},
  };
  for (const auto& b : bad) {
    std::string before = users_ + (b.torn ? std::string("torn") : std::string());
    WriteFile(dir_ / "work/QZUSERS.DAT", before);
    std::vector<std::string> args = {"--users"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    RunResult r = Door(args);
    EXPECT_EQ(r.exit_code, 1) << args.back();
    EXPECT_NE(r.err.find(b.message), std::string::npos) << args.back() << ": " << r.err;
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(Users(), before) << args.back();
  }
  fs::remove(dir_ / "work/QZUSERS.DAT");
  RunResult r = Door({"--users"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("QZUSERS.DAT: there is none in this directory"), std::string::npos) << r.err;
  EXPECT_FALSE(testing_support::FileExists(dir_ / "work/QZUSERS.DAT"));
}

// Twenty doors, each in a node directory of its own with QZUSERS.DAT a
// link to the one file (the guide's layout), each caller at the offer and
// then fetching its listings, while the sysop sets every caller's
// protocol: every door's date is stored and every protocol set is kept.
TEST_F(SysopNode, SetsRacingTwentyDoorsLoseNothing) {
  constexpr int kDoors = 20;
  std::string users;
  for (int i = 0; i < kDoors; ++i) users += UserRecordBytes("Caller " + std::to_string(i), 'X', 1995);
  WriteFile(dir_ / "work/QZUSERS.DAT", users);
  struct NodeRun {
    testing_support::Started started;
    int caller = -1;
    std::string seen;
    std::size_t mark = 0;
  };
  std::vector<NodeRun> doors(kDoors);
  for (int i = 0; i < kDoors; ++i) {
    std::string node = dir_ / ("node" + std::to_string(i));
    fs::create_directory(node);
    fs::copy_file(dir_ / "work/qzdoor.cfg", node + "/qzdoor.cfg");
    fs::create_symlink(dir_ / "work/QZUSERS.DAT", node + "/QZUSERS.DAT");
    WriteFile(node + "/DOOR.SYS", testing_support::GapDropFile({.name = "CALLER " + std::to_string(i)}));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int std_fds[3] = {null, null, null};
    doors[i].started = testing_support::Start(
        door_, {node, "/N" + std::to_string(i + 1)}, node,
        {"FOSSIL=COM1=fd:" + std::to_string(fds[0]), "QZDOOR_WATCH_DIR=" + (dir_ / "run")}, std_fds, {fds[0]});
    close(fds[0]);
    close(null);
    doors[i].caller = fds[1];
  }
  // Every door has read its record; half the sets land before any
  // transfer, the others while the doors send and store their dates.
  for (auto& d : doors) ASSERT_TRUE(testing_support::ReadUntil(d.caller, "Download them? ", d.seen, d.mark));
  auto set = [&](int i) {
    RunResult r = Door({"--users", "set", "Caller " + std::to_string(i), "protocol", "Y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  };
  for (int i = 0; i < kDoors; i += 2) set(i);
  for (auto& d : doors) ASSERT_EQ(write(d.caller, "Y", 1), 1);
  for (int i = 1; i < kDoors; i += 2) set(i);
  for (auto& d : doors) {
    EXPECT_TRUE(testing_support::ReadUntil(d.caller, "<QZLIST03.TXT>", d.seen, d.mark));
    EXPECT_EQ(testing_support::WaitExit(d.started, 60000), 0);
    close(d.caller);
  }
  std::string after = Users();
  ASSERT_EQ(after.size(), users.size());
  for (int i = 0; i < kDoors; ++i) {
    door::UserRecord r = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data() + i * 78));
    EXPECT_EQ(r.Name.str(), "Caller " + std::to_string(i));
    EXPECT_EQ(r.Protocol, 'Y') << r.Name.str();
    EXPECT_GT(r.LastDownload.Year, 2020) << r.Name.str();
  }
}

// ---- the system log ----

// A datagram socket standing in for /dev/log.
class LogSocket {
 public:
  explicit LogSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~LogSocket() { close(fd_); }
  // Every message that has come, waiting up to ms for the first.
  std::vector<std::string> Messages(int ms) {
    std::vector<std::string> got;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, got.empty() ? ms : 0) > 0) {
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string env() const { return "QZDOOR_SYSLOG_SOCKET=" + path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(SysopNode, EachVisitEndsWithOneLineInTheSystemLog) {
  LogSocket log(dir_ / "log");
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "never"}).exit_code, 0);
  ASSERT_EQ(Door({"--users", "set", "John Doe", "protocol", "X"}).exit_code, 0);
  int code = -1;
  Visit("Y", code, {log.env()});
  ASSERT_EQ(code, 0);
  // facility user (1) * 8 + info (6)
  auto got = log.Messages(10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(got[0], std::regex(R"(<14>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d qzdoor\[\d+\]: )"
                                          R"(node 001: visit: caller "John Doe", listings offered 3, sent 3, )"
                                          R"(protocol X, bytes sent unknown, \d+ s, exit 0 Normal Termination)")))
      << got[0];
  // A visit that ends with a code: its entries, then its line, the last.
  WriteFile(dir_ / "bbs/DOOR.SYS", testing_support::GapDropFile({.port = "COM2:", .name = "JOHN DOE"}));
  Visit("", code, {log.env()});
  EXPECT_EQ(code, 1);
  got = log.Messages(10000);
  ASSERT_GE(got.size(), 2u);
  bool carrier_lost = false;
  for (std::size_t i = 0; i + 1 < got.size(); ++i)
    carrier_lost |= got[i].find("node 001: Carrier Lost") != std::string::npos;
  EXPECT_TRUE(carrier_lost);
  const std::string& line = got.back();
  EXPECT_NE(line.find("node 001: visit: caller \"John Doe\", listings offered 0, sent 0, protocol none, "
                      "bytes sent unknown, "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" s, exit 1 Carrier Lost"), std::string::npos) << line;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].find(": visit: "), std::string::npos) << got[i];
  // The sysop's commands are no visits.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--version"}, {"--check"}, {"--users"}})
    Door(args, {log.env()});
  EXPECT_TRUE(log.Messages(500).empty());
}

TEST_F(SysopNode, ATcpLineTellsTheBytesSent) {
  LogSocket log(dir_ / "log");
  ASSERT_EQ(Door({"--users", "set", "John Doe", "last", "never"}).exit_code, 0);
  ASSERT_EQ(Door({"--users", "set", "John Doe", "protocol", "X"}).exit_code, 0);
  sockaddr_in at{};
  int listener = testing_support::LoopbackSocket(1, at);
  ASSERT_GE(listener, 0);
  std::string fossil = "FOSSIL=COM1=tcp:127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int std_fds[3] = {null, null, null};
  auto started = testing_support::Start(door_, {dir_ / "bbs"}, dir_ / "work", {fossil, log.env()}, std_fds);
  close(null);
  int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(caller, 0);
  std::string seen;
  testing_support::ReadAnswering(caller, "Download them? ", "Y", 30, seen);
  EXPECT_EQ(testing_support::WaitExit(started, 30000), 0);
  close(caller);
  close(listener);
  auto got = log.Messages(10000);
  ASSERT_EQ(got.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got[0], m, std::regex(R"(protocol X, bytes sent (\d+), )"))) << got[0];
  // The kernel's count of what went onto the connection: the door's own
  // output and the transfer's.
  unsigned long bytes = std::stoul(m[1]);
  EXPECT_LE(bytes, seen.size());
  ASSERT_NE(seen.find("<QZLIST02.TXT>"), std::string::npos);
  EXPECT_GT(bytes, seen.find("<QZLIST02.TXT>")) << seen.size();
}

}  // namespace
