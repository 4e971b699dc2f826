// Data files compiled into the sandbox, so that the binary runs from anywhere: the event
// catalog it serves and the reason-code page whose default texts fill its refusals.
#pragma once

#include <string_view>

namespace sandbox {

// sandbox/data/event_catalog.json, byte for byte.
std::string_view EventCatalogJSON();
// The reason-code page of the management API (markdown).
std::string_view ReasonCodePage();

}  // namespace sandbox
