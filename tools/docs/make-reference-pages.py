#!/usr/bin/env python3
"""Makes the two generated reference pages of docs/:

  docs/script-api.md      every class, member and enumeration the binding
                          tables (src/bindings/*.bindings) give scripts, read
                          by the binding generator's own reader
                          (src/bindings/generator/generate_bindings.py), with
                          the tables' comments, and the public types and
                          members written by hand in src/script/managed/*.cs
  docs/stored-classes.md  every stored class (ORRERY_DECLARE_OBJECT_CLASS in
                          src/) with its class id, its base and its header

Usage: make-reference-pages.py [--check] [<source folder>]
  writes both pages; with --check writes nothing and fails (exit code 1)
  when a page differs from what it would write (the test
  ReferencePages.AreCurrent runs it so)."""
import glob
import os
import re
import sys

HEADER = ("<!-- Made by tools/docs/make-reference-pages.py from {sources}; do not edit by hand:\n"
          "     run the tool after changing them (the test ReferencePages.AreCurrent checks it). -->\n\n")


# --- The script API -------------------------------------------------------------

def comment_blocks(path):
    """Line number -> the text of the '#' comment lines right above it."""
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    blocks, pending = {}, []
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped.startswith("#"):
            pending.append(stripped.lstrip("#").strip())
            continue
        if pending and stripped:
            blocks[number] = " ".join(part for part in pending if part)
        if stripped or not pending:
            pending = []
    return blocks


def module_comment(path):
    """The comment that follows the 'module' line: what the module is."""
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    text = []
    for line in lines[1:]:
        stripped = line.strip()
        if not stripped.startswith("#"):
            break
        text.append(stripped.lstrip("#").strip())
    return " ".join(part for part in text if part)


def line_of(where):
    return int(where.rsplit(":", 1)[1])


def member_text(entry, entries, g, tables):
    static = "static " if entry.static else ""
    if entry.kind in ("get", "set"):
        kinds = [e.kind for e in entries if e.kind in ("get", "set") and e.name == entry.name
                 and e.static == entry.static]
        accessors = " ".join(f"{kind};" for kind in ("get", "set") if kind in kinds)
        type_text = g.script_type(g.classify(entry.type, tables, entry.where), tables)
        return f"{static}{type_text} {entry.name} {{ {accessors} }}"
    params = ", ".join(g.script_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
    if entry.kind == "ctor":
        return f"new {entry.cls}({params})"
    result = entry.result_kind
    result_type = g.script_type(result, tables) if result.kind != "void" else "void"
    return f"{static}{result_type} {entry.name}({params})"


def class_line(script_class):
    words = [word for word in script_class.modifiers if word != "handle"]
    text = f"{' '.join(words)} class {script_class.name}".strip()
    if script_class.base:
        text += f" : {script_class.base}"
    return text


def table_sections(source, g):
    paths = sorted(glob.glob(os.path.join(source, "src", "bindings", "*.bindings")))
    tables = g.Tables()
    for path in paths:
        tables.modules.append(g.read_table(path, tables))
    for module in tables.modules:
        g.assign_extern_names(module, tables)
    out, index = [], {}
    for module in tables.modules:
        relative = os.path.relpath(module.path, source)
        comments = comment_blocks(module.path)
        out.append(f"### {module.name}\n\n")
        about = module_comment(module.path)
        out.append(f"{about}\n\n" if about else "")
        out.append(f"From `{relative}`.\n\n")
        for name in module.enums:
            members = ", ".join(f"`{member}` = {value}" for member, value in tables.enums[name])
            out.append(f"- enum `{name}`: {members}\n")
        if module.enums:
            out.append("\n")
        for name in module.classes:
            script_class = tables.classes[name]
            entries = [e for e in module.entries if e.cls == name and e.kind != "release"
                       and e.access == "public"]
            index.setdefault(name, []).append(module.name)
            out.append(f"#### `{class_line(script_class)}`\n\n")
            shown, group = set(), []

            def flush():
                if group:
                    out.append("".join(f"    {text}\n" for text in group) + "\n")
                    group.clear()
            for entry in entries:
                key = (entry.kind in ("get", "set"), entry.static, entry.name) if entry.kind in ("get", "set") else None
                if key is not None and key in shown:
                    continue
                if key is not None:
                    shown.add(key)
                note = comments.get(line_of(entry.where))
                if note:
                    flush()
                    out.append(f"{note}\n\n")
                group.append(member_text(entry, entries, g, tables))
            flush()
            if not entries:
                out.append("(no members of its own in this table)\n\n")
    return out, index


TYPE_LINE = re.compile(r"^public\s+((?:(?:static|sealed|abstract|partial|readonly)\s+)*)(class|struct|enum|interface)"
                       r"\s+(\w+)")
MEMBER_LINE = re.compile(r"^  public\s+(.*)$")


def member_signature(text):
    brace = text.find(" {")
    if brace >= 0 and (text.find("(") < 0 or brace < text.find("(")):
        # A property: its accessors, not their bodies.
        rest = text[brace:]
        accessors = [word for word in ("get", "set") if re.search(r"\b" + word + r"\b", rest)]
        shown = " ".join(f"{word};" for word in accessors) if accessors else "..."
        return f"{text[:brace].strip()} {{ {shown} }}"
    if "(" in text:
        depth = 0
        for at, char in enumerate(text):
            depth += char == "("
            depth -= char == ")"
            if char == ")" and depth == 0:
                return text[:at + 1]
        return text.rstrip("{ ")
    for stop in (" {", ";", " =", "{"):
        if stop in text:
            text = text[:text.index(stop)]
    return text.strip()


def managed_sections(source):
    out, index = [], {}
    for path in sorted(glob.glob(os.path.join(source, "src", "script", "managed", "*.cs"))):
        with open(path, encoding="utf-8") as handle:
            lines = handle.read().split("\n")
        relative = os.path.relpath(path, source)
        current, members, types = None, [], []
        for line in lines:
            if match := TYPE_LINE.match(line):
                if current:
                    types.append((current, members))
                modifiers = [word for word in match.group(1).split() if word != "partial"]
                current = (" ".join(modifiers + [match.group(2), match.group(3)]), match.group(3))
                members = []
            elif line.startswith("}"):
                if current:
                    types.append((current, members))
                current, members = None, []
            elif current and (match := MEMBER_LINE.match(line)):
                members.append(member_signature(match.group(1)))
        if current:
            types.append((current, members))
        if not types:
            continue
        out.append(f"### {os.path.basename(path)}\n\n")
        for (heading, name), found in types:
            index.setdefault(name, []).append(os.path.basename(path))
            out.append(f"#### `{heading}`\n\n")
            if found:
                out.append("".join(f"    {text}\n" for text in found) + "\n")
        out.append(f"From `{relative}`.\n\n")
    return out, index


def script_api_page(source):
    # Read from the source tree without leaving a byte-code cache in it.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(source, "src", "bindings", "generator"))
    import generate_bindings as g  # the generator's own reader of the tables
    tables_out, tables_index = table_sections(source, g)
    managed_out, managed_index = managed_sections(source)
    text = ["# Script API\n\n",
            HEADER.format(sources="src/bindings/*.bindings and src/script/managed/*.cs"),
            "The classes scripts reach, all in the namespace `Orrery` of the engine's\n"
            "script library `OrreryEngine.dll`. Most come from the binding tables\n"
            "(`src/bindings/*.bindings`, docs/binding-tables.md), from which the build\n"
            "generates both the native entries and these C# members; the rest is\n"
            "written by hand in `src/script/managed/` (value types, the GUI's controls,\n"
            "coroutines, records). A class may be declared in several tables and\n"
            "files (its parts are partial classes). Behaviours derive from\n"
            "`ScriptBehaviourComponent`; the methods the player calls on them are in\n"
            "docs/scripting.md.\n\n",
            "## Classes\n\n"]
    names = sorted(set(tables_index) | set(managed_index), key=str.lower)
    for name in names:
        places = [f"[{module}](#{module.lower()})" for module in tables_index.get(name, [])]
        places += [f"`{file}`" for file in managed_index.get(name, [])]
        text.append(f"- `{name}`: {', '.join(places)}\n")
    text.append("\n## From the binding tables\n\n")
    text += tables_out
    text.append("## Written by hand\n\n")
    text += managed_out
    return "".join(text).rstrip("\n") + "\n"


# --- The stored classes ---------------------------------------------------------------

DECLARATION = re.compile(r"ORRERY_DECLARE_OBJECT_CLASS\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(-?\d+)\s*\)")


def stored_classes_page(source):
    classes = {}
    for path in sorted(glob.glob(os.path.join(source, "src", "**", "*.h"), recursive=True)):
        with open(path, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        for match in DECLARATION.finditer(text):
            name, base, number = match.group(1), match.group(2), int(match.group(3))
            if name == "ClassName":
                continue
            classes[name] = (base, number, os.path.relpath(path, source))

    def family(name):
        seen = set()
        while name in classes and name not in seen:
            seen.add(name)
            if name in ("ComponentBase", "NamedAssetBase", "ManagerBase"):
                return name
            name = classes[name][0]
        return name if name in ("ComponentBase", "NamedAssetBase", "ManagerBase") else None

    groups = [("Components", "ComponentBase",
               "Listed by an entity as `{\"classId\": <id>, \"component\": {\"localId\": N}}`."),
              ("Assets", "NamedAssetBase", "Named objects a level's shared content or a bundle holds."),
              ("Managers", "ManagerBase",
               "The global managers of `globalmanagers.assets` and the level managers of a level file."),
              ("Other classes", None, "")]
    out = ["# Stored classes\n\n",
           HEADER.format(sources="the ORRERY_DECLARE_OBJECT_CLASS lines of src/"),
           "Every class the object store reads and writes, with its class id: the\n"
           "`\"class\"` of an object in a description (docs/making-content.md) and the\n"
           "`\"classId\"` of a component in an entity's list. The classes whose names\n"
           "end in `Base` (marked *base*) are the bases of others, listed for their\n"
           "ids; content stores the classes derived from them. `orrery-content dump`\n"
           "of a built file shows each class's stored fields.\n\n"]
    for title, root, about in groups:
        members = sorted((n for n in classes if (family(n) == root if root else family(n) is None)),
                         key=lambda n: classes[n][1])
        if root:
            members = [n for n in members if n != root]
        out.append(f"## {title}\n\n")
        out.append(f"{about}\n\n" if about else "")
        out.append("| class | id | base | declared in |\n|---|---|---|---|\n")
        for name in members:
            base, number, path = classes[name]
            mark = " *base*" if name.endswith("Base") else ""
            out.append(f"| `{name}`{mark} | {number} | `{base}` | `{path}` |\n")
        out.append("\n")
    return "".join(out).rstrip("\n") + "\n"


def main():
    arguments = sys.argv[1:]
    check = "--check" in arguments
    arguments = [a for a in arguments if a != "--check"]
    if len(arguments) > 1 or any(a.startswith("-") for a in arguments):
        print(__doc__, file=sys.stderr)
        return 2
    source = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..", ".."))
    pages = {os.path.join(source, "docs", "script-api.md"): script_api_page(source),
             os.path.join(source, "docs", "stored-classes.md"): stored_classes_page(source)}
    stale = []
    for path, text in pages.items():
        try:
            with open(path, encoding="utf-8") as handle:
                current = handle.read()
        except OSError:
            current = None
        if current == text:
            continue
        if check:
            stale.append(os.path.relpath(path, source))
            continue
        with open(path + ".new", "w", encoding="utf-8") as handle:
            handle.write(text)
        os.replace(path + ".new", path)
    if stale:
        print("Out of date (run tools/docs/make-reference-pages.py): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
