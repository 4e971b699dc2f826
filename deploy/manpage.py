#!/usr/bin/env python3
"""Writes the manual page of bv-mcp from the built program's own --help and --version.

    manpage.py generate PROGRAM TEMPLATE OUT
    manpage.py check PROGRAM PAGE [EXIT_CODES_HEADER]

The name, synopsis, the notes under the synopsis, every option and every environment
variable come from what PROGRAM prints, so the page cannot say anything about them that
--help does not; TEMPLATE holds only the prose --help has no room for (exit status, the
check report, files). `check` renders PAGE with man(1) and fails unless each flag of
--help, with its text, is in it, no other flag is, and the version matches; given the
header that defines the program's exit codes, the page must describe each, and no other.
"""

import os
import re
import subprocess
import sys

# --help lists defaults taken from the environment, so the page is made from a program
# that sees none of the caller's variables.
CLEAN_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
VARIABLE = re.compile(r"\bBV_MCP_[A-Z_]+[A-Z]\b")


def run(program, flag):
    done = subprocess.run([program, flag], env=CLEAN_ENV, capture_output=True, text=True,
                          timeout=30, check=False)
    if done.returncode != 0:
        sys.exit(f"manpage: {program} {flag} exited with {done.returncode}: {done.stderr}")
    return done


def usage(program):
    """The usage text (printed on standard error) split into prose lines and flags."""
    text = run(program, "--help").stderr
    lines = text.splitlines()
    prose, flags = [], []
    for line in lines:
        if line.startswith("  -"):
            name, _, value = line[3:].partition(" ")
            flags.append({"name": name, "value": value, "help": []})
        elif line.startswith("    \t") and flags:
            flags[-1]["help"].append(line[5:])
        elif flags:
            sys.exit(f"manpage: unexpected line after the flags: {line!r}")
        else:
            prose.append(line)
    if len(prose) < 2 or not prose[1].startswith("Usage: ") or not flags:
        sys.exit("manpage: --help does not start with the name line and the usage line")
    return prose, flags


def version(program):
    words = run(program, "--version").stdout.split()
    if len(words) < 2:
        sys.exit("manpage: --version printed no version")
    return words[1]


def roff(text):
    """Text as roff reads it literally: backslashes, minus signs, leading dots and quotes."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line[:1] in (".", "'") else line
                     for line in text.split("\n"))


def generate(program, template, out):
    prose, flags = usage(program)
    name, _, summary = prose[0].partition(": ")
    synopsis = prose[1][len("Usage: "):]
    options, seen, variables = [], set(), []
    for line in prose[2:]:
        for var in VARIABLE.findall(line):
            if var not in seen:
                seen.add(var)
                variables.append((var, line))
    for f in flags:
        head = f"\\fB\\-{roff(f['name'])}\\fR"
        if f["value"]:
            head += f" \\fI{roff(f['value'])}\\fR"
        options.append(f".TP\n{head}\n{roff(chr(10).join(f['help']))}")
        helptext = " ".join(f["help"])
        own = re.search(r"\((BV_MCP_[A-Z_]+)\)", helptext)
        for var in VARIABLE.findall(helptext):
            if var in seen:
                continue
            seen.add(var)
            if own and own.group(1) == var:
                variables.append((var, f"the value of -{f['name']} when the flag is not given"))
            else:
                variables.append((var, f"-{f['name']}: {helptext}"))
    environment = [f".TP\n\\fB{roff(var)}\\fR\n{roff(text)}" for var, text in sorted(variables)]
    fields = {
        "@NAME@": roff(name),
        "@VERSION@": roff(version(program)),
        "@SUMMARY@": roff(summary),
        "@SYNOPSIS@": roff(synopsis),
        "@NOTES@": "\n.PP\n".join(roff(line) for line in prose[2:] if line.strip()),
        "@OPTIONS@": "\n".join(options),
        "@ENVIRONMENT@": "\n".join(environment),
    }
    with open(template, encoding="utf-8") as t:
        page = t.read()
    for key, value in fields.items():
        if key not in page:
            sys.exit(f"manpage: {template} has no {key}")
        page = page.replace(key, value)
    with open(out + ".tmp", "w", encoding="utf-8") as o:
        o.write(page)
    os.replace(out + ".tmp", out)


def flatten(text):
    """Rendered or printed text with the layout gone: one space between words, and the
    hyphens and minus signs man(1) may draw folded back into '-'."""
    for dash in ("\u2010", "\u2011", "\u2212"):
        text = text.replace(dash, "-")
    return " ".join(text.split())


def exit_codes(header):
    with open(header, encoding="utf-8") as h:
        return {int(code) for code in re.findall(r"constexpr int kExit\w+ = (\d+);", h.read())}


def check(program, page, header=None):
    env = dict(CLEAN_ENV, MANWIDTH="100", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    done = subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True,
                          timeout=60, check=False)
    if done.returncode != 0 or done.stderr.strip():
        sys.exit(f"manpage: man -l {page}: exit {done.returncode}: {done.stderr}")
    rendered = flatten(done.stdout)
    prose, flags = usage(program)
    faults = []
    name, _, summary = prose[0].partition(": ")
    shown = [f"{name} - {summary}", prose[1][len("Usage: "):]] + prose[2:]
    for line in shown:
        if line.strip() and flatten(line) not in rendered:
            faults.append(f"the page lacks the line {line!r}")
    for f in flags:
        entry = flatten(f"-{f['name']} {f['value']} " + " ".join(f["help"]))
        if entry not in rendered:
            faults.append(f"the page lacks, or words otherwise, {entry!r}")
    options = rendered.split(" OPTIONS ", 1)[-1].split(" ENVIRONMENT ", 1)[0]
    listed = {m.group(1) for m in re.finditer(r"(?:^| )-([a-z][a-z-]*)(?= )", options)}
    named = {f["name"] for f in flags}
    for extra in sorted(listed - named):
        faults.append(f"the page's OPTIONS name -{extra}, which --help does not")
    if header:
        described = rendered.split(" EXIT STATUS ", 1)[-1].split(" THE CHECK REPORT ", 1)[0]
        listed = {int(c) for c in re.findall(r"(?:^| )(\d+) (?=[a-z])", described)}
        defined = exit_codes(header)
        if not defined:
            faults.append(f"{header} defines no exit codes")
        if listed != defined:
            faults.append(f"the page's exit codes are {sorted(listed)}, {header} has {sorted(defined)}")
    v = version(program)
    if f"bv-mcp {v}" not in rendered:
        faults.append(f"the page does not carry the version {v}")
    if faults:
        sys.exit("manpage: " + "\nmanpage: ".join(faults))


def main(argv):
    if len(argv) == 5 and argv[1] == "generate":
        generate(argv[2], argv[3], argv[4])
    elif len(argv) in (4, 5) and argv[1] == "check":
        check(*argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
