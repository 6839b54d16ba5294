#include "platform/conventions.h"

namespace platform {

const Conventions& DosConventions() {
  static const Conventions c{'\\', ";,=+/\"[]|<> \t", ';', {".COM", ".EXE", ".BAT"}, "COMMAND.COM", "/c", "\r\n", true, 8, 3, 66};
  return c;
}

const Conventions& HostConventions() {
  static const Conventions c{'/', ";,=+\"[]|<> \t", ':', {}, "sh", "-c", "\n", false, 0, 0, 0, false, {"TMPDIR", "TMP", "TEMP"}, '\'', {126, 127}, true, true};
  return c;
}

}  // namespace platform
