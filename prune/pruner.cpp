#include "prune/pruner.h"

namespace prune {

void PruneProgram() {}

}  // namespace prune
