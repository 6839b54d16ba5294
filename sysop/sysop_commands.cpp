/*
 * Picks the sysop command from the first argument and hands the remaining ones to CheckMain or
 * UsersMain.
 */
#include "sysop/sysop_commands.h"

#include "sysop/node_check.h"
#include "sysop/texts.h"
#include "sysop/users.h"

namespace sysop {

bool IsSysopCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == text::kCheck || args[0] == text::kUsers);
}

int RunSysopCommand(const HostSide& host, const std::vector<std::string>& args) {
  // args must not be empty: IsSysopCommand has to say yes first.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  return args[0] == text::kCheck ? CheckMain(host, rest) : UsersMain(rest);
}

}  // namespace sysop
