"""Renders the reason-code page of the manual from the message inventory."""
from __future__ import annotations

from reason_codes import SECTIONS, ReasonCode

FRONT_MATTER = """---
title: Reason codes
order: 4
chapter: false
tags: [automation, api, errors]
---
"""

GENERATED_NOTE = ("<!-- Generated from the server's message inventory "
                  "(gen/openapi/reason_codes.py, by gen/openapi/generate.py). "
                  "Do not edit this page by hand. -->")

INTRODUCTION = """# Reason codes

Every answer of the REST API that is not a plain success carries a stable reason code: in
`messageCode` at the top of the body and, for validation failures, in `errors[].code` beside
the field it concerns (`errors[].data`). The parameters of a code travel in `messageParams`
and `errors[].params`, named as in the default texts below. The texts are English fallbacks;
consoles and clients translate by code and fill the placeholders from the parameters, so a
program should branch on the code and never on the text.

A refused request with one invalid field, for example, answers status 400 with this body:

```json
{
  "message": "The request has 1 invalid fields",
  "messageCode": "webrest.request.validationFailed",
  "messageParams": {"count": 1},
  "errors": [
    {
      "code": "model.acme.email.invalid",
      "data": "email",
      "humanReadable": "The account email is not a valid address; the certificate authority sends expiry warnings there",
      "params": {}
    }
  ],
  "requestId": "r-7f3a9c21e4b0"
}
```

The HTTP status tells the kind of refusal and the code tells the exact reason. Quote the
`requestId` when you ask support about a refusal: it finds the request in the server's log.
"""

CONTRACT = """> [!NOTE]
> The codes are a contract. A code never changes its meaning; responses gain fields but never
> lose one; a withdrawn code is never reused for something else; new codes may appear in any
> release, so treat an unknown code by its HTTP status."""


def _cell(text: str) -> str:
    return text.replace("|", "\\\\|")


def render(codes: list[ReasonCode]) -> str:
    out = [FRONT_MATTER, GENERATED_NOTE, "", INTRODUCTION, CONTRACT, ""]
    for prefix, title, blurb in SECTIONS:
        rows = [c for c in codes if c.section == prefix]
        out.append(f"## {title} (`{prefix}.`)")
        out.append("")
        out.append(blurb)
        out.append("")
        out.append("| Code | Default text | Parameters |")
        out.append("|---|---|---|")
        for c in rows:
            params = ", ".join(f"`{p}`" for p in c.params)
            out.append(f"| `{c.code}` | {_cell(c.text)} | {params} |")
        out.append("")
    return "\n".join(out)
