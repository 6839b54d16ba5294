// Linked into every test program: a sim FOSSIL script that ends with
// faults or steps left over fails the test that was running.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_fossil.h"

namespace {

void FailRunningTest(const std::string& report) { ADD_FAILURE() << "sim FOSSIL script ended unfinished:\n" << report; }

const bool kInstalled = (platform::sim::SetScriptFailureHandler(FailRunningTest), true);

}  // namespace
