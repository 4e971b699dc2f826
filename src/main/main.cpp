#include "main/run.h"
#include "utilz/memory.h"

int main(int argc, char** argv) {
  utilz::TuneAllocator();  // before any other thread exists
  return bvmain::run(bvmain::RealProcess(argc, argv));
}
