#pragma once
// lstprune's directory search: find-first and find-next through a disk
// transfer area of the program's own. Each call installs that area for the
// length of the DOS call and puts back the one that was current, so a
// search here never disturbs anyone else's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace prune {

// int 21h 4Eh; error 0 when an entry was found, else the DOS error.
void FindFirstEntry(std::string_view pattern, uint8_t attrs, uint16_t& error);
// The same for a run that needs only the names: a host need not read each
// file's own record, and may leave the read-only bit, the size and the
// stamp at 0 (EntryAttr and the rest below).
void FindFirstName(std::string_view pattern, uint8_t attrs, uint16_t& error);
// The same for a run that deletes, as it goes, the entries doomed says yes
// to (doomed may be called on another thread, ahead of the run): the host
// may look at those files early. DeleteFoundEntry still deletes each, in
// order.
void FindFirstToDelete(std::string_view pattern, uint8_t attrs, std::function<bool(std::string_view)> doomed,
                       uint16_t& error);
// int 21h 4Fh.
void FindNextEntry(uint16_t& error);

// int 21h 41h for the entry the search just returned, by the name it
// returned; the DOS error.
uint16_t DeleteFoundEntry(std::string_view name);

// The longest name an entry can have on this machine: 12 for 8.3 names.
std::size_t EntryNameLimit();
// Copies the found entry's name into buffer and reports its length, or -1
// (nothing copied) when the buffer is shorter than EntryNameLimit().
void EntryName(char* buffer, std::size_t buffer_size, int& length);
uint8_t EntryAttr();
uint32_t EntrySize();
uint16_t EntryTime();
uint16_t EntryDate();
// How many entries match; runs in an area of its own, so the current
// search goes on undisturbed.
unsigned CountMatches(std::string_view pattern, uint8_t attrs);

}  // namespace prune
