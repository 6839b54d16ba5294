#include "launcher/launcher.h"

namespace launcher {

void StartLauncher() {}

}  // namespace launcher
