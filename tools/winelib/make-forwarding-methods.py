#!/usr/bin/env python3
"""Writes the forwarding methods of a recording COM wrapper.

Reads one interface declaration (DECLARE_INTERFACE_ with STDMETHOD /
STDMETHOD_ entries) from the installed Wine header and writes, for every
method the wrapper does not answer itself, an override that notes the
method's name and hands the call to the wrapped object. Run at build time,
so the wrapper follows the header of the Wine the tests run on.

  make-forwarding-methods.py HEADER INTERFACE OUTPUT [--own NAME ...]
"""
import argparse
import re
import sys


def interface_body(text, interface):
    start = re.search(r"DECLARE_INTERFACE_\(\s*%s\s*," % re.escape(interface), text)
    if start is None:
        sys.exit("no declaration of %s in the header" % interface)
    open_brace = text.index("{", start.end())
    close = text.index("};", open_brace)
    body = text[open_brace + 1:close]
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    return body


METHOD = re.compile(r"STDMETHOD(_)?\((.*?)\)\s*\((.*)\)\s*$", re.S)


def split_parameters(text):
    text = " ".join(text.split())
    if text in ("THIS", ""):
        return []
    if not text.startswith("THIS_"):
        sys.exit("a method without THIS: " + text)
    parts = [p.strip() for p in text[len("THIS_"):].split(",")]
    result = []
    for part in parts:
        if "[" in part or "(" in part:
            sys.exit("a parameter this generator does not read: " + part)
        # Some parameters are declared by their type alone ("D3DLIGHT9*",
        # "DWORD"); only the type is needed, the wrapper names them itself.
        name = re.search(r"(\w+)$", part)
        declared = part[:name.start(1)].strip() if name else ""
        if declared in ("", "const", "CONST", "struct", "unsigned", "signed"):
            declared = part
        result.append((declared, None))
    return result


def methods(body):
    for entry in body.split("PURE;"):
        entry = entry.strip()
        if not entry:
            continue
        match = METHOD.match(entry)
        if match is None:
            sys.exit("an entry this generator does not read: " + " ".join(entry.split()))
        if match.group(1):
            result, name = [s.strip() for s in match.group(2).split(",", 1)]
        else:
            result, name = "HRESULT", match.group(2).strip()
        yield name, result, split_parameters(match.group(3))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("header")
    parser.add_argument("interface")
    parser.add_argument("output")
    parser.add_argument("--own", nargs="*", default=[])
    args = parser.parse_args()
    with open(args.header, encoding="utf-8") as f:
        body = interface_body(f.read(), args.interface)
    own = set(args.own) | {"QueryInterface", "AddRef", "Release"}
    lines = ["// Made at build time by tools/winelib/make-forwarding-methods.py from",
             "// the %s declaration of the installed Wine header." % args.interface]
    seen = set()
    for name, result, parameters in methods(body):
        seen.add(name)
        if name in own:
            continue
        declared = ", ".join("%s a%d" % (t, i) for i, (t, _) in enumerate(parameters))
        passed = ", ".join("a%d" % i for i in range(len(parameters)))
        lines.append("%s STDMETHODCALLTYPE %s(%s) override {" % (result, name, declared))
        lines.append('  Note("%s");' % name)
        call = "wrapped_->%s(%s);" % (name, passed)
        lines.append("  " + call if result == "void" else "  return " + call)
        lines.append("}")
    missing = set(args.own) - seen
    if missing:
        sys.exit("methods the wrapper answers that the interface lacks: " + ", ".join(sorted(missing)))
    text = "\n".join(lines) + "\n"
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
