#include <csignal>

#include "main/run.h"

int main(int argc, char** argv) {
  // A host that closes its end of a pipe must give us a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return bvmain::run(bvmain::RealProcess(argc, argv));
}
