// SwapExec of "true" through the interpreter, next to posix_spawn of
// "sh -c true": the launcher's cost is the swap-out and read-back of the
// door's memory and the command resolution around the same spawn.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher.h"
#include "launcher/swap_exec.h"
#include "platform/host/host_machine.h"

// Times one child run to its end per iteration, once started directly and once through SwapExec
// with each of the three swap methods. The swap runs share one host machine, which Setup builds
// the first time it is needed and which stays installed between benchmarks. main takes it down
// only if it was built, since a filter may have picked the plain spawn alone.
extern char** environ;

namespace {

std::unique_ptr<platform::host::HostMachine> g_host;
std::string g_swap_dir;

void Setup() {
  // The library may call a benchmark function several times while it settles the iteration count,
  // so later calls must find the machine already there.
  if (g_host) return;
  g_swap_dir = (std::filesystem::temp_directory_path() / ("qzbench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(g_swap_dir);
  // The environment is set before the machine and the launcher start, so whatever they read from
  // it is already in place.
  setenv("TMPDIR", g_swap_dir.c_str(), 1);
  unsetenv("COMSPEC");
  g_host = std::make_unique<platform::host::HostMachine>(0, nullptr);
  platform::Install(g_host.get());
  launcher::StartLauncher();
}

void BM_PosixSpawnShTrue(benchmark::State& state) {
  char sh[] = "sh", c[] = "-c", t[] = "true";
  char* argv[] = {sh, c, t, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status = 0;
    // Waiting inside the loop puts the child's whole life in the time and leaves no zombies
    // behind.
    waitpid(pid, &status, 0);
  }
}

void SwapExecTrue(benchmark::State& state, uint16_t methods) {
  // Outside the loop, so the set-up is not timed.
  Setup();
  for (auto _ : state) {
    uint16_t r = launcher::SwapExec("", "-c true", methods);
    if (r != 0) state.SkipWithError("SwapExec failed");
  }
}

void BM_SwapExecEms(benchmark::State& state) { SwapExecTrue(state, launcher::swap_flag::kEms); }
void BM_SwapExecXms(benchmark::State& state) { SwapExecTrue(state, launcher::swap_flag::kXms); }
void BM_SwapExecFile(benchmark::State& state) { SwapExecTrue(state, launcher::swap_flag::kFile); }

// Wall time is used because the work is done in a child, whose CPU time is not this process's own.
BENCHMARK(BM_PosixSpawnShTrue)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SwapExecEms)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SwapExecXms)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SwapExecFile)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_host) {
    // The machine is uninstalled before it is destroyed, so the platform never holds a dangling
    // pointer.
    platform::Install(nullptr);
    g_host.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_swap_dir, ec);
  }
  return 0;
}
