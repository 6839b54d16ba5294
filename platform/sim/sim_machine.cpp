/*
 * Builds the simulated machine and supplies the answers of its clock, keyboard, environment and
 * caller line. Time is a single count of local milliseconds since 1970, split into DOS date and
 * time at each read. The machine's constructor sets up clock and files before it creates the DOS,
 * FOSSIL and BIOS parts, which take the machine itself. The scoped holder installs a machine and
 * later puts the previous one back.
 */
#include "platform/sim/sim_machine.h"

#include <chrono>
#include <stdexcept>

#include "platform/sim/sim_exec.h"

namespace platform::sim {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

void Civil(int64_t ms, DosDate& d, DosTime& t) {
  // Rounds down, not toward zero, so that in_day stays within 0 to 86399999 before 1970 too: ms =
  // -1 gives day -1 and 23:59:59.99.
  int64_t day_count = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t in_day = ms - day_count * 86400000;
  sys_days sd{days{day_count}};
  std::chrono::year_month_day ymd{sd};
  std::chrono::weekday wd{sd};
  d.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  d.month = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
  d.day = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
  d.day_of_week = static_cast<uint8_t>(wd.c_encoding());
  t.hour = static_cast<uint8_t>(in_day / 3600000);
  t.minute = static_cast<uint8_t>(in_day / 60000 % 60);
  t.second = static_cast<uint8_t>(in_day / 1000 % 60);
  t.hundredths = static_cast<uint8_t>(in_day / 10 % 100);
}

}  // namespace

DosDate SimClock::Date() {
  // The hook runs before now_ms_ is read, so a clock it moves shows in this very answer.
  if (on_use) on_use(0);
  DosDate d;
  DosTime t;
  Civil(now_ms_, d, t);
  return d;
}

DosTime SimClock::Time() {
  if (on_use) on_use(0);
  DosDate d;
  DosTime t;
  Civil(now_ms_, d, t);
  return t;
}

void SimClock::Set(int year, int month, int day, int hour, int minute, int second, int hundredths) {
  using namespace std::chrono;
  // A day past the month's end rolls over: 30 February 1995 becomes 2 March.
  sys_days sd = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                               std::chrono::day{static_cast<unsigned>(day)}};
  now_ms_ = static_cast<int64_t>(sd.time_since_epoch().count()) * 86400000 +
            ((hour * 60 + minute) * 60 + second) * 1000LL + hundredths * 10LL;
}

uint8_t SimKeyboard::ReadKey() {
  // A real keyboard read would wait for ever; a test that gets here forgot a key.
  if (keys_.empty()) throw std::logic_error("sim keyboard read with no key queued");
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

std::string SimProcess::GetEnv(std::string_view name) {
  for (const auto& e : env) {
    std::size_t eq = e.find('=');
    // The name must match in full and in case. The first match wins, and a missing variable reads
    // the same as an empty one.
    if (eq != std::string::npos && std::string_view(e).substr(0, eq) == name) return e.substr(eq + 1);
  }
  return {};
}

void SimProcess::SetEnv(std::string_view name, std::string_view value) {
  std::string prefix = std::string(name) + "=";
  // The "=" in the prefix keeps setting PATH from also erasing PATHEXT.
  std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  env.push_back(prefix + std::string(value));
}

LineOffer SimCallerLine::OfferDescriptor(uint16_t port, int descriptor, bool telnet) {
  offers.push_back({port, descriptor, telnet});
  // A named port wins over an open descriptor, so the order of these loops matters.
  for (uint16_t p : named_ports)
    if (p == port) return LineOffer::kPortTableNamed;
  for (int fd : open_descriptors)
    if (fd == descriptor) return LineOffer::kTaken;
  return LineOffer::kNotOpen;
}

SimMachine::SimMachine() : SimMachine(std::make_unique<SimKeyboard>()) {}

// The keyboard is made by the caller because the base class needs a reference to it before any
// member exists; moving the pointer leaves the object where it is.
SimMachine::SimMachine(std::unique_ptr<SimKeyboard> keyboard)
    : Machine(*keyboard), keyboard_(std::move(keyboard)), files_(clock_) {
  clock_.Set(1995, 3, 15, 14, 5, 9, 38);
  files_.PutDir("C:\\DOOR");  // where the program file lies
  sim_dos_ = std::make_unique<SimDos>(*this);
  dos_ = &sim_dos_->services();
  HookInterrupt(0x21, [this](Registers& r) {
    // Returning false leaves every function but 30h unhandled by this hook.
    if (r.ah() != 0x30) return false;
    r.set_al(dos_major);
    r.set_ah(dos_minor);
    r.bx = 0;
    r.cx = 0;
    return true;
  });
  fossil_ = std::make_unique<SimFossil>(*this);
  bios_ = std::make_unique<SimBios>(*this);
}

SimMachine::~SimMachine() = default;

ScopedSimMachine::ScopedSimMachine()
    : machine_(std::make_unique<SimMachine>()), previous_(Installed() ? &M() : nullptr) {
  Install(machine_.get());
}

// Runs before machine_ is destroyed, so the installed pointer has already moved off it.
ScopedSimMachine::~ScopedSimMachine() { Install(previous_); }

// previous_ is left alone, so the destructor still restores the machine from before the scope.
void ScopedSimMachine::Reset() {
  machine_ = std::make_unique<SimMachine>();
  Install(machine_.get());
}

// The clock as it stands (a look, not a read: a test's hook is not run),
// the line's carrier as the driver holds it.
uint64_t SimMachine::WatchStamp() {
  uint64_t seconds = static_cast<uint64_t>(clock_.now_ms() / 1000);
  // Carrier is bit 1 and the end request bit 0: 5400 ms with carrier gives 5 * 4 + 2 = 22.
  return seconds << 2 | (fossil_->carrier ? 2 : 0) | (process_.end_requested ? 1 : 0);
}

}  // namespace platform::sim
