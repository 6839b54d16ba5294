#include "platform/node_status.h"

namespace platform {

namespace {
CallerDetails g_caller = nullptr;
std::string g_activity;
ActivityListener g_listener = nullptr;
void* g_listener_context = nullptr;
}  // namespace

void SetCallerDetails(CallerDetails fill) { g_caller = fill; }

void SetActivity(std::string_view activity) {
  g_activity = activity;
  if (g_listener) g_listener(g_listener_context);
}

NodeStatus CurrentNodeStatus() {
  NodeStatus s;
  if (g_caller) g_caller(s);
  s.activity = g_activity;
  return s;
}

void SetActivityListener(ActivityListener listener, void* context) {
  g_listener = listener;
  g_listener_context = context;
}

void ResetNodeStatus() {
  g_caller = nullptr;
  g_activity.clear();
}

}  // namespace platform
