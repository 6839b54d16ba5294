/*
 * Lets one test body run on the simulated PC and on the real system. SetUp builds the machine that
 * the parameter names and installs it for the code under test; the file helpers turn a relative
 * name into that machine's path and go straight to its files, not through the installed interface.
 * A suite derives from BackendTest and is instantiated with QZ_BOTH_BACKENDS.
 */
#pragma once
// Runs a test on either machine: the sim PC with C:\WORK as current
// directory, or the host with a scratch directory as current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/host/host_machine.h"
#include "platform/sim/sim_machine.h"
#include "support/test_support.h"

namespace testing_support {

enum class BackendKind { kSim, kHost };

inline std::string BackendName(const ::testing::TestParamInfo<BackendKind>& info) {
  return info.param == BackendKind::kSim ? "Sim" : "Host";
}

class BackendTest : public ::testing::TestWithParam<BackendKind> {
 protected:
  void SetUp() override {
    if (IsSim()) {
      sim_ = std::make_unique<platform::sim::SimMachine>();
      sim_->fs().PutDir("C:\\WORK");
      ASSERT_EQ(sim_->files().ChangeDir("C:\\WORK"), 0);
      platform::Install(sim_.get());
    } else {
      dir_ = std::make_unique<TempDir>();
      char buf[4096];
      // If getcwd fails, TearDown goes to the root instead.
      old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
      ASSERT_EQ(chdir(dir_->path().c_str()), 0);
      host_ = std::make_unique<platform::host::HostMachine>(0, nullptr);
      platform::Install(host_.get());
    }
  }
  void TearDown() override {
    // The machine is uninstalled before it is destroyed, so the installed pointer never dangles.
    platform::Install(nullptr);
    // host_ is set only after chdir succeeded, so it also tells that there is a directory to
    // leave. dir_ lives on until the fixture is destroyed, after the process has moved out.
    if (host_) {
      host_.reset();
      (void)!chdir(old_cwd_.c_str());
    }
    sim_.reset();
  }
  bool IsSim() const { return GetParam() == BackendKind::kSim; }
  char Sep() const { return IsSim() ? '\\' : '/'; }
  std::string Dir() const { return IsSim() ? "C:\\WORK" : dir_->path(); }
  // A path below the scratch directory; "/" in rel becomes the separator.
  std::string In(std::string rel) const {
    for (char& c : rel)
      if (c == '/') c = Sep();
    return Dir() + Sep() + rel;
  }
  void Put(const std::string& rel, const std::string& content) {
    if (IsSim())
      sim_->fs().PutFile(In(rel), content);
    else
      WriteFile(In(rel), content);
  }
  std::string Get(const std::string& rel) {
    // A missing file reads as empty here; use Exists to tell the two apart.
    if (IsSim()) return sim_->fs().FileContent(In(rel)).value_or("");
    return ReadFile(In(rel));
  }
  bool Exists(const std::string& rel) {
    if (IsSim()) return sim_->fs().Exists(In(rel));
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(In(rel).c_str(), &st) == 0;
  }
  // On the host the parent must exist already, as mkdir makes one level.
  void MakeDir(const std::string& rel) {
    if (IsSim())
      sim_->fs().PutDir(In(rel));
    else
      ASSERT_EQ(mkdir(In(rel).c_str(), 0755), 0);
  }

  std::unique_ptr<platform::sim::SimMachine> sim_;
  std::unique_ptr<platform::host::HostMachine> host_;
  std::unique_ptr<TempDir> dir_;
  std::string old_cwd_;
};

#define QZ_BOTH_BACKENDS(suite)                                                                                        \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                                            \
                           ::testing::Values(testing_support::BackendKind::kSim, testing_support::BackendKind::kHost), \
                           testing_support::BackendName)

}  // namespace testing_support
