#pragma once
// What a running node is doing, for the sysop's list of nodes and the
// watchers of its screen: the door says what it is at; the caller's
// details are read from the door when the status is taken.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct NodeStatus {
  std::string user_name;
  std::string location;
  int time_left = 0;  // minutes
  std::string activity;
};

// Fills in the caller's details (name, location, time left).
using CallerDetails = void (*)(NodeStatus&);
void SetCallerDetails(CallerDetails fill);
// The door is now at activity ("scanning", "in the menu", ...).
void SetActivity(std::string_view activity);
NodeStatus CurrentNodeStatus();
// Told of every new activity (the host notes the time and publishes).
using ActivityListener = void (*)(void* context);
void SetActivityListener(ActivityListener listener, void* context);
void ResetNodeStatus();

}  // namespace platform
