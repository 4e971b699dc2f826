/*
 * Hands out the two data files embedded with BV_EMBED_FILE as string views over their begin and
 * end bytes.
 */
#include "sandbox/embedded.h"

#include "utilz/embed.h"

BV_EMBED_FILE(bvSandboxEvents, BV_SANDBOX_EVENTS_PATH);
BV_EMBED_FILE(bvSandboxReasons, BV_SANDBOX_REASONS_PATH);

namespace sandbox {

std::string_view EventCatalogJSON() {
  return utilz::Embedded(bvSandboxEventsBegin, bvSandboxEventsEnd);
}

std::string_view ReasonCodePage() {
  return utilz::Embedded(bvSandboxReasonsBegin, bvSandboxReasonsEnd);
}

}  // namespace sandbox
