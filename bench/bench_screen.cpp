// The sysop's screen: console writes headless and with the terminal
// renderer attached (run this inside a terminal, such as a tmux pane, for
// the second), the status bar's direct writes, and the idle call's CPU use.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "kit/machine_detect.h"
#include "kit/screen.h"
#include "platform/host/host_machine.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr std::size_t kTenMb = 10u << 20;

// Lines of printable text, CR LF after each, 10 MiB in all.
const std::string& Text() {
  static const std::string text = [] {
    std::string line;
    for (int i = 0; i < 78; ++i) line.push_back(static_cast<char>(' ' + (i * 7) % 95));
    line += "\r\n";
    std::string t;
    while (t.size() + line.size() <= kTenMb) t += line;
    return t;
  }();
  return text;
}

void WriteTenMb(benchmark::State& state, platform::host::HostMachine& machine) {
  const std::string& text = Text();
  auto& con = machine.console();
  for (auto _ : state) {
    con.Write(text);
    con.Flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ns_per_char"] = benchmark::Counter(static_cast<double>(state.iterations() * text.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConsoleWriteHeadless(benchmark::State& state) {
  platform::host::HostMachine machine(0, nullptr);
  platform::Install(&machine);
  WriteTenMb(state, machine);
  platform::Install(nullptr);
}
BENCHMARK(BM_ConsoleWriteHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConsoleWriteRendered(benchmark::State& state) {
  platform::host::HostMachine machine(0, nullptr);
  machine.AttachTerminal();
  platform::Install(&machine);
  machine.console().Flush();  // a first wait: drawing starts when it can
  WriteTenMb(state, machine);
  platform::Install(nullptr);
}
BENCHMARK(BM_ConsoleWriteRendered)->Unit(benchmark::kMillisecond)->UseRealTime();

// One status bar redraw: two rows blanked, two lines written.
void BM_StatusBarDirectWrites(benchmark::State& state) {
  platform::sim::ScopedSimMachine sim;
  kit::VideoSeg = 0xB800;
  kit::VideoOfs = 0;
  kit::SnowCheck = false;
  std::string top(78, 'T'), bottom(78, 'B');
  for (auto _ : state) {
    kit::BlankRect(1, 24, 80, 25, 0, 7);
    kit::WriteAt(2, 24, 0x70, top);
    kit::WriteAt(2, 25, 0x70, bottom);
    benchmark::DoNotOptimize(sim->memory().At(0xB8000));
  }
}
BENCHMARK(BM_StatusBarDirectWrites);

double CpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A door waiting for a key: the idle call on every pass of the wait loop,
// twelve five-second slots, a minute in all.
void BM_IdleWaitMinute(benchmark::State& state) {
  platform::host::HostMachine machine(0, nullptr);
  machine.AttachTerminal();
  platform::Install(&machine);
  for (auto _ : state) {
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    int passes = 0;
    while (WallSeconds() - wall0 < 60.0) {
      machine.console().KeyPressed();
      platform::Registers r;
      r.ax = 0x1680;
      machine.Intr(0x2F, r);
      ++passes;
    }
    state.counters["cpu_percent"] = 100.0 * (CpuSeconds() - cpu0) / (WallSeconds() - wall0);
    state.counters["passes"] = passes;
  }
  platform::Install(nullptr);
}
BENCHMARK(BM_IdleWaitMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
