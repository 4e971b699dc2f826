#include "sandbox/embedded.h"

#include <cstddef>

// The files go into the object file by the assembler, as the pinned document does in
// the spec module; CMake rebuilds this file when one of them changes.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".globl bvSandboxEventsBegin\n"
    ".hidden bvSandboxEventsBegin\n"
    "bvSandboxEventsBegin:\n"
    ".incbin \"" BV_SANDBOX_EVENTS_PATH
    "\"\n"
    ".globl bvSandboxEventsEnd\n"
    ".hidden bvSandboxEventsEnd\n"
    "bvSandboxEventsEnd:\n"
    ".byte 0\n"
    ".balign 16\n"
    ".globl bvSandboxReasonsBegin\n"
    ".hidden bvSandboxReasonsBegin\n"
    "bvSandboxReasonsBegin:\n"
    ".incbin \"" BV_SANDBOX_REASONS_PATH
    "\"\n"
    ".globl bvSandboxReasonsEnd\n"
    ".hidden bvSandboxReasonsEnd\n"
    "bvSandboxReasonsEnd:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char bvSandboxEventsBegin[];
extern "C" const char bvSandboxEventsEnd[];
extern "C" const char bvSandboxReasonsBegin[];
extern "C" const char bvSandboxReasonsEnd[];

namespace sandbox {

std::string_view EventCatalogJSON() {
  return {bvSandboxEventsBegin, static_cast<size_t>(bvSandboxEventsEnd - bvSandboxEventsBegin)};
}

std::string_view ReasonCodePage() {
  return {bvSandboxReasonsBegin, static_cast<size_t>(bvSandboxReasonsEnd - bvSandboxReasonsBegin)};
}

}  // namespace sandbox
