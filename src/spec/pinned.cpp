#include "spec/spec.h"
#include "utilz/embed.h"

// A megabyte of JSON, compiled in by the assembler.
BV_EMBED_FILE(bvSpecPinned, BV_SPEC_PINNED_PATH);

namespace spec {
namespace {

struct PinnedRoute {
  std::string_view path, method;
};
#include "spec/pinned_outline.inc"

}  // namespace

std::string_view PinnedJSON() {
  return utilz::Embedded(bvSpecPinnedBegin, bvSpecPinnedEnd);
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
