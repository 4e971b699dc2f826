#include <malloc.h>

#include <csignal>

#include "main/run.h"

namespace {

// Fresh memory is dear on the virtual machines this runs on: the first touch of each
// 4 KiB page costs about 11 µs, so a 2 MB list answer that lands in newly mapped pages
// for its body, its parse and its result pays some 20 ms in page faults alone. Large
// blocks therefore come from one heap that keeps up to 16 MiB of free pages for the next
// call, instead of each being mapped and unmapped on its own and each worker thread
// keeping an arena of its own. Answers above 4 MiB still hand their pages back when done
// (tools::send trims), so a 32 MiB list leaves nothing behind.
void tuneAllocator() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  tuneAllocator();
  // A host that closes its end of a pipe must give us a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return bvmain::run(bvmain::RealProcess(argc, argv));
}
