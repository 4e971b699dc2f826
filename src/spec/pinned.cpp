#include "spec/spec.h"

// The pinned document goes into the object file as it is, by the assembler, so that
// a megabyte of JSON costs the compiler nothing; CMake rebuilds this file when the
// document changes (the compiler's own dependency list cannot see an .incbin).
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".globl bvSpecPinnedBegin\n"
    ".hidden bvSpecPinnedBegin\n"
    "bvSpecPinnedBegin:\n"
    ".incbin \"" BV_SPEC_PINNED_PATH
    "\"\n"
    ".globl bvSpecPinnedEnd\n"
    ".hidden bvSpecPinnedEnd\n"
    "bvSpecPinnedEnd:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char bvSpecPinnedBegin[];
extern "C" const char bvSpecPinnedEnd[];

namespace spec {
namespace {

struct PinnedRoute {
  std::string_view path, method;
};
#include "spec/pinned_outline.inc"

}  // namespace

std::string_view PinnedJSON() {
  return std::string_view(bvSpecPinnedBegin,
                          static_cast<size_t>(bvSpecPinnedEnd - bvSpecPinnedBegin));
}

utilz::Result<const Document*> Load() {
  // Parsed once, by whichever thread comes first while the others wait, and kept with
  // its error: a broken pinned document is found at start-up and never parsed again.
  // Never destroyed, so that a thread still reading it while the process exits is safe.
  static const auto* const parsed =
      new utilz::Result<std::unique_ptr<const Document>>(Parse(PinnedJSON()));
  if (!*parsed) return utilz::Fail(parsed->error());
  return parsed->value().get();
}

const Outline& PinnedOutline() {
  // Written out by the catalog generator (a unit test holds it to the document), so
  // that start-up neither parses the megabyte of the document nor brings its pages in.
  static const Outline* const outline = [] {
    auto* o = new Outline{.Version = std::string(kPinnedVersion), .Routes = {}};
    o->Routes.reserve(std::size(kPinnedRoutes));
    for (const PinnedRoute& r : kPinnedRoutes) {
      o->Routes.push_back({std::string(r.path), std::string(r.method)});
    }
    return o;
  }();
  return *outline;
}

}  // namespace spec
