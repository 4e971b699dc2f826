// The control channel: routes under /_sandbox/ on the sandbox's own port with which
// tests and demos change the console behind the program's back. Loopback only, like the
// whole sandbox; no token.
//
//   GET    /_sandbox/health                   {"ok": true}
//   GET    /_sandbox/tokens                   every token, secrets included
//   PUT    /_sandbox/tokens/{id}              add or replace a token (its JSON form)
//   PATCH  /_sandbox/tokens/{id}              change members of a token (its scope)
//   DELETE /_sandbox/tokens/{id}              revoke a token (401 from then on)
//   GET    /_sandbox/openapi                  {"serve": bool, "document": "pinned"|"custom"}
//   PUT    /_sandbox/openapi                  {"serve": bool, "document": <JSON or null>}
//   GET    /_sandbox/objects/{path}?vsite=    an object and its entity tag
//   PATCH  /_sandbox/objects/{path}?vsite=    merge a change into it: a new entity tag
//   DELETE /_sandbox/objects/{path}?vsite=    remove an item
//   PUT    /_sandbox/collections/{path}?vsite=&count=N   make a list exactly N long
//   GET    /_sandbox/faults                   the faults in force
//   POST   /_sandbox/faults                   add one (see Fault): slow, cut, reset,
//                                             garbage, redirect or status answers, e.g.
//                                             {"method":"GET","path":"/adm/users*",
//                                              "mode":"slow","delayMs":3000,"times":1}
//   DELETE /_sandbox/faults                   remove them all
//   GET    /_sandbox/requests                 the log of API requests, oldest first
//   DELETE /_sandbox/requests                 empty it
//   POST   /_sandbox/reset                    back to the state of start-up
//
// {path} is the API path without /api/v1, such as adm/users/u-1a2b3c; vsite chooses the
// virtual site of an Admin API path (ftp-eu when left out). A route that is sent a body
// (a token, the openapi switch, an object's change, a fault) refuses a request without
// one; the others ignore any body.
#pragma once

#include <string_view>

#include "sandbox/console.h"
#include "sandbox/wire.h"

namespace sandbox {

inline constexpr std::string_view kControlPrefix = "/_sandbox/";

WireResponse HandleControl(Console& console, const WireRequest& req);

}  // namespace sandbox
