#!/usr/bin/env python3
"""Writes the forwarding methods of a recording COM wrapper from a header
that widl made (Direct3D 11 and DXGI: "Name : public Base { virtual R
STDMETHODCALLTYPE Method(...) = 0; };").

For the interface and each of its bases up to IUnknown, every method the
wrapper does not answer itself becomes an override that notes the method's
name in the wrapper's call list (Note) and hands the call to the wrapped
object (Wrapped()). Run at build time, so the wrapper follows the header of
the Wine the tests run on.

  make-widl-forwarding.py OUTPUT INTERFACE HEADER... [--own NAME ...]
"""
import argparse
import re
import sys


def declaration(texts, interface):
    pattern = re.compile(r"^%s : public (\w+)\s*\{(.*?)^\};" % re.escape(interface), re.S | re.M)
    for text in texts:
        match = pattern.search(text)
        if match:
            return match.group(1), match.group(2)
    sys.exit("no declaration of %s in the headers" % interface)


METHOD = re.compile(r"virtual\s+(.*?)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;", re.S)


def parameters(text):
    text = " ".join(text.split())
    if text in ("", "void"):
        return []
    result = []
    for index, part in enumerate(p.strip() for p in text.split(",")):
        match = re.match(r"^(.*?)(\w+)\s*((?:\[\w*\])*)$", part)
        if match is None:
            sys.exit("a parameter this generator does not read: " + part)
        declared, array = match.group(1).strip(), match.group(3)
        result.append((declared, "a%d" % index, array))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("interface")
    parser.add_argument("headers", nargs="+")
    parser.add_argument("--own", nargs="*", default=[])
    args = parser.parse_args()
    texts = []
    for header in args.headers:
        with open(header, encoding="utf-8") as f:
            texts.append(f.read())
    own = set(args.own) | {"QueryInterface", "AddRef", "Release"}
    lines = ["// Made at build time by tools/winelib/make-widl-forwarding.py from the",
             "// %s declaration (and its bases') of the installed Wine headers." % args.interface]
    seen = set()
    interface = args.interface
    while interface != "IUnknown":
        base, body = declaration(texts, interface)
        for match in METHOD.finditer(body):
            result, name, params = match.group(1).strip(), match.group(2), parameters(match.group(3))
            if name in own or name in seen:
                continue
            seen.add(name)
            signature = ", ".join("%s %s%s" % (d, n, a) for d, n, a in params)
            call = ", ".join(n for _, n, _ in params)
            lines.append("%s STDMETHODCALLTYPE %s(%s) override {" % (result, name, signature))
            lines.append('  Note("%s");' % name)
            prefix = "" if result == "void" else "return "
            lines.append("  %sWrapped()->%s(%s);" % (prefix, name, call))
            lines.append("}")
        interface = base
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
