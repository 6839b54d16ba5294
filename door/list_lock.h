#pragma once
// Nodes started in one working directory share its QZDOOR.BEW. The node
// that scans holds the list from the start of its scan to the end of its
// transfer or copy, so no caller is ever sent the list another node's
// scan wrote, and a date is stored only for the list that was sent.
namespace door {

// Waits, with the caller's watch running (carrier, time, inactivity),
// until this node holds the list. Where the files have no record locks
// (DOS without SHARE) there is nothing to wait for.
void LockList();
// Lets the next node have the list; ending the program does the same.
void UnlockList();
void ResetListLock();

}  // namespace door
