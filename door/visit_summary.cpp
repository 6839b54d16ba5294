#include "door/visit_summary.h"

#include "door/exit_reasons.h"
#include "door/texts.h"
#include "kit/state.h"
#include "kit/text.h"
#include "platform/sysop_text.h"

namespace door {

VisitFacts Visit;

void ResetVisitFacts() { Visit = VisitFacts{}; }

namespace {

// The caller's name as the drop file gave it, told back byte for byte
// without a byte that could act on a terminal, and with no quote that
// would end the quoted name early.
std::string Quoted(const std::string& name) {
  std::string out;
  for (char c : platform::EscapedForSysop(name)) {
    if (c == '"')
      out += "\\x22";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string VisitLine(int exit_code, uint32_t seconds, std::optional<uint64_t> bytes_sent) {
  std::string protocol = Visit.protocol == 'C' ? std::string(text::kVisitLocalCopy)
                         : Visit.protocol == 0 ? std::string(text::kVisitNoProtocol)
                                               : std::string(1, Visit.protocol);
  std::string bytes = bytes_sent ? kit::Decimal(static_cast<int64_t>(*bytes_sent)) : std::string(text::kVisitUnknown);
  std::string reason = Visit.run_error ? ErrorCodeText(exit_code) : ExitReasonText(exit_code);
  return text::kSystemLogNode + kit::NodeText.str() + text::kVisitCaller + Quoted(kit::DoorInfo.UserName.str()) +
         text::kVisitOffered + kit::Decimal(Visit.offered) + text::kVisitSent + kit::Decimal(Visit.sent) +
         text::kVisitProtocol + protocol + text::kVisitBytes + bytes + ", " + kit::Decimal(seconds) +
         text::kVisitSeconds + kit::Decimal(exit_code) + " " + reason;
}

}  // namespace door
