// The program's memory policy, in one place. Fresh memory is dear on the virtual machines
// this runs on: the first touch of each 4 KiB page costs about 11 us, so a 2 MB list
// answer that lands in newly mapped pages for its body, its parse and its result pays
// some 20 ms in page faults alone (52 -> 36 ms for that list with TuneAllocator), and a
// 32 MiB body some 100 ms (8,490 -> ~1,800 faults with huge pages). Three rules follow:
//
//  - Large blocks come from one heap that keeps up to 16 MiB of free pages for the next
//    call, instead of each being mapped and unmapped on its own and each worker thread
//    keeping an arena of its own (TuneAllocator, once, before any other thread).
//  - A block of kLargeBlock or more is large: a body that large asks for huge pages
//    (AdviseHugePages), its memory goes back to the system once its result is made
//    (ReleaseFreePages), and a line buffer that grew past it is shrunk after use.
//  - Nothing else returns memory on a timer: an idle process does no work.
//
// Functions are safe from any thread (glibc's calls are); without glibc they do nothing.
#pragma once

#include <cstddef>

namespace utilz {

// 4 MiB: larger than every answer but the long lists, whose bodies are worth handing back.
inline constexpr size_t kLargeBlock = 4 << 20;

// One arena, blocks up to 32 MiB from the heap, 16 MiB of free pages kept.
void TuneAllocator();

// Hands the heap's free pages back. The parse tree of a long answer is freed in millions
// of small blocks that glibc keeps for reuse: after one 32 MiB list the process would
// stay hundreds of megabytes large. It costs a few milliseconds, next to the list's
// hundreds.
void ReleaseFreePages();

// Asks for transparent huge pages over the 2 MiB-aligned part of [data, data+size) when
// size is kLargeBlock or more. Advice only: where huge pages are off nothing changes.
void AdviseHugePages(void* data, size_t size);

}  // namespace utilz
