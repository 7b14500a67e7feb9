#!/usr/bin/env python3
"""Makes both sides of the script bindings from the binding tables.

    generate_bindings.py --native-out DIR --script-out DIR [--declarations TABLE]...
                         [--no-module-list] TABLE...

Every table (docs/binding-tables.md) is one binding module. For each module
the native side gets <Module>Bindings.cpp (entry functions, registration
table, Register<Module>Bindings) and the script side <Module>.cs (partial
classes of the engine library with the public members and the internal-call
declarations). BindingModuleList.cpp registers the modules in the order the
tables are given; BindingNames.txt lists every registered script name.

The tables are read together so that classes, value types and enums
declared in one are known to all. Any error names the table and line and
ends the run with status 1, leaving no output half written.
"""

import argparse
import os
import re
import sys

NAMESPACE = "Orrery"

PRIMITIVES = {
    "sbyte": "int8_t",
    "byte": "uint8_t",
    "short": "int16_t",
    "ushort": "uint16_t",
    "int": "int32_t",
    "uint": "uint32_t",
    "long": "int64_t",
    "ulong": "uint64_t",
    "float": "float",
    "double": "double",
}
RAW_TYPES = {
    "Type": "System.Type",
    "object": "object",
    "IEnumerator": "System.Collections.IEnumerator",
    "Delegate": "System.Delegate",
}
ARRAY_ELEMENT_CLASSES = {
    "sbyte": ("System", "SByte"),
    "byte": ("System", "Byte"),
    "short": ("System", "Int16"),
    "ushort": ("System", "UInt16"),
    "int": ("System", "Int32"),
    "uint": ("System", "UInt32"),
    "long": ("System", "Int64"),
    "ulong": ("System", "UInt64"),
    "float": ("System", "Single"),
    "double": ("System", "Double"),
    "bool": ("System", "Boolean"),
}
# Parameter modes: the script's own variable (out, ref) or an array that
# the native side fills in place (fill).
MODES = ("out", "ref", "fill")


class TableError(Exception):
    pass


class Param:
    def __init__(self, type_text, name, default, mode=None):
        self.type = type_text
        self.name = name
        self.default = default
        self.mode = mode  # None, "out", "ref" or "fill"


class Entry:
    def __init__(self, module, cls, kind, static, type_text, name, params, expr, where):
        self.module = module
        self.cls = cls
        self.kind = kind  # get, set, method, ctor
        self.static = static
        self.type = type_text
        self.name = name
        self.params = params
        self.expr = expr
        self.where = where
        self.extern_name = None
        self.direct = False
        self.access = "public"
        self.checks = []  # (kind, arguments) from the row's attributes, in order


class ScriptClass:
    def __init__(self, name, base, native, modifiers, where):
        self.name = name
        self.base = base
        self.native = native
        self.modifiers = modifiers
        self.where = where


class Module:
    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.includes = []
        self.entries = []
        self.classes = []  # class names in first-declared order within this module
        self.enums = []
        self.values = []
        self.delegates = []
        self.report_misuse = False
        # Rows check the calling thread unless the module is declared safe
        # from any thread (pure math) or the row is.
        self.any_thread = False
        # The feature module (navigation) whose tables these are: none for a
        # core module. A feature's tables are not in the core list; its own
        # module registers them, after every core module, through the
        # generated Register<Feature>FeatureBindings().
        self.feature = None


class Tables:
    def __init__(self):
        self.modules = []
        self.classes = {}
        self.values = {}  # script name -> (C++ type, include)
        self.enums = {}  # name -> [(member, value)]
        self.delegates = {}  # name -> (params, where)
        self.reference_values = set()  # value types whose script layout holds references
        self.raw = dict(RAW_TYPES)


# --- Reading -----------------------------------------------------------------

def logical_lines(path):
    with open(path, encoding="utf-8") as handle:
        physical = handle.read().split("\n")
    pending = ""
    start = 0
    for number, line in enumerate(physical, 1):
        if not pending:
            start = number
        stripped = strip_comment(line).rstrip()
        if stripped.endswith("\\"):
            pending += stripped[:-1] + " "
            continue
        text = (pending + stripped).strip()
        pending = ""
        if text:
            yield start, text
    if pending.strip():
        raise TableError(f"{path}:{start}: the last line continues past the end of the table")


def strip_comment(line):
    # '#' starts a comment outside string and character literals of the
    # C++ expression. Inside a literal a backslash escapes the next
    # character, so "a\\" ends at its second quote.
    quote = None
    escaped = False
    for index, char in enumerate(line):
        if quote:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == quote:
                quote = None
        elif char in "\"'":
            quote = char
        elif char == "#":
            return line[:index]
    return line


IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
TYPE = IDENT + r"(?:\?\[\]|\[\]|\[,\]|\[,,\]|\?|@)?"
ATTRIBUTES = r"((?:\[[^\]]*\]\s*)*)"
ROW = re.compile(r"^(static\s+)?(internal\s+)?(get|set|method)\s+(" + TYPE + r")\s+(" + IDENT + r")\s*(\((.*?)\))?\s*"
                 + ATTRIBUTES + r"=\s*(.+)$")
CTOR = re.compile(r"^ctor\s*\((.*?)\)\s*" + ATTRIBUTES + r"=\s*(.+)$")
RELEASE = re.compile(r"^release\s*=\s*(.+)$")
FEATURE = re.compile(r"^feature\s+(" + IDENT + r")$")
DELEGATE = re.compile(r"^delegate\s+(" + IDENT + r")\s*\((.*)\)$")
CLASS = re.compile(r"^class\s+(" + IDENT + r")(.*)$")
VALUE = re.compile(r'^value\s+(' + IDENT + r')\s*=\s*([A-Za-z_:][A-Za-z0-9_:]*)\s*(?:include\s+"([^"]+)")?'
                   r'\s*(references)?$')
ENUM = re.compile(r"^enum\s+(" + IDENT + r")((?:\s+" + IDENT + r"=-?\d+)+)$")
INCLUDE = re.compile(r'^include\s+"([^"]+)"$')
RAW = re.compile(r"^raw\s+(" + IDENT + r")$")


def parse_params(text, where):
    params = []
    text = text.strip()
    if not text:
        return params
    for part in split_top_level(text):
        match = re.match(r"^(?:(out|ref|fill)\s+)?(" + TYPE + r")\s+(" + IDENT + r")\s*(?:=\s*(.+))?$", part.strip())
        if not match:
            raise TableError(f"{where}: cannot read the parameter '{part.strip()}'")
        mode, type_text, name, default = match.groups()
        if mode and default is not None:
            raise TableError(f"{where}: the {mode} parameter {name} cannot have a default")
        params.append(Param(type_text, name, default, mode))
    names = [p.name for p in params]
    if len(set(names)) != len(names):
        raise TableError(f"{where}: a parameter name is repeated")
    return params


def split_top_level(text):
    # A comma separates parameters only outside brackets and literals. Angle
    # brackets are no brackets here: a parameter's type never has them, and
    # in a default value such as `1 << 3` or `a < b` they are operators, as
    # C# reads them.
    parts, depth, current = [], 0, ""
    quote = None
    escaped = False
    for char in text:
        if quote:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == quote:
                quote = None
        elif char in "\"'":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        if char == "," and depth == 0 and not quote:
            parts.append(current)
            current = ""
        else:
            current += char
    parts.append(current)
    return parts


def read_table(path, tables):
    module = None
    current_class = None
    for number, text in logical_lines(path):
        where = f"{path}:{number}"
        if module is None:
            match = re.match(r"^module\s+(" + IDENT + r")$", text)
            if not match:
                raise TableError(f"{where}: a table starts with 'module <Name>'")
            module = Module(match.group(1), path)
            continue
        if match := INCLUDE.match(text):
            module.includes.append(match.group(1))
        elif match := VALUE.match(text):
            name, cpp, include, references = match.groups()
            previous = tables.values.get(name)
            if previous and previous[0] != cpp:
                raise TableError(f"{where}: value {name} is {previous[0]} elsewhere")
            tables.values[name] = (cpp, include)
            if references:
                tables.reference_values.add(name)
            module.values.append(name)
        elif match := ENUM.match(text):
            name = match.group(1)
            members = [tuple(item.split("=")) for item in match.group(2).split()]
            if name in tables.enums and tables.enums[name] != members:
                raise TableError(f"{where}: enum {name} is declared differently elsewhere")
            if name not in tables.enums:
                module.enums.append(name)
            tables.enums[name] = members
        elif match := RAW.match(text):
            tables.raw[match.group(1)] = match.group(1)
        elif match := CLASS.match(text):
            current_class = declare_class(match.group(1), match.group(2), where, tables)
            if current_class.name not in module.classes:
                module.classes.append(current_class.name)
        elif text == "misuse report":
            module.report_misuse = True
        elif text == "any thread":
            module.any_thread = True
        elif match := FEATURE.match(text):
            if module.feature is not None or module.entries:
                raise TableError(f"{where}: 'feature <Name>' comes once, before the rows")
            module.feature = match.group(1)
        elif match := DELEGATE.match(text):
            name = match.group(1)
            if name in tables.delegates:
                raise TableError(f"{where}: delegate {name} is declared twice")
            tables.delegates[name] = (parse_params(match.group(2), where), where)
            module.delegates.append(name)
        elif match := CTOR.match(text):
            if current_class is None:
                raise TableError(f"{where}: a row outside a class")
            entry = Entry(module, current_class.name, "ctor", False, "void", "ctor",
                          parse_params(match.group(1), where), match.group(3).strip(), where)
            entry.checks = parse_attributes(match.group(2), where)
            module.entries.append(entry)
        elif match := RELEASE.match(text):
            if current_class is None or "handle" not in current_class.modifiers:
                raise TableError(f"{where}: a release row belongs to a handle class")
            module.entries.append(Entry(module, current_class.name, "release", False, "void", "release", [],
                                        match.group(1).strip(), where))
        elif match := ROW.match(text):
            if current_class is None:
                raise TableError(f"{where}: a row outside a class")
            static, internal, kind, type_text, name, has_params, params_text, attributes, expr = match.groups()
            if kind == "method" and has_params is None:
                raise TableError(f"{where}: a method row needs its parameter list")
            if kind != "method" and has_params is not None:
                raise TableError(f"{where}: a property row takes no parameter list")
            entry = Entry(module, current_class.name, kind, bool(static), type_text, name,
                          parse_params(params_text or "", where), expr.strip(), where)
            entry.access = "internal" if internal else "public"
            entry.checks = parse_attributes(attributes, where)
            module.entries.append(entry)
        else:
            raise TableError(f"{where}: cannot read '{text}'")
    if module is None:
        raise TableError(f"{path}: the table is empty")
    return module


def parse_attributes(text, where):
    """A row's declared checks: [main], [any thread], [index <name> < <count>],
    [limit <name> <= <limit>], [require <condition> "<message>"],
    [bound <condition> "<message>"]."""
    checks = []
    for body in re.findall(r"\[([^\]]*)\]", text or ""):
        body = body.strip()
        if body == "main":
            checks.append(("main",))
        elif body == "any thread":
            checks.append(("any",))
        elif match := re.match(r"^index\s+(" + IDENT + r")\s*<\s*(.+)$", body):
            checks.append(("index", match.group(1), match.group(2).strip()))
        elif match := re.match(r"^limit\s+(" + IDENT + r")\s*<=\s*(.+)$", body):
            checks.append(("limit", match.group(1), match.group(2).strip()))
        elif match := re.match(r'^require\s+(.+?)\s+"([^"\\]*)"$', body):
            checks.append(("require", match.group(1).strip(), match.group(2)))
        elif match := re.match(r'^bound\s+(.+?)\s+"([^"\\]*)"$', body):
            checks.append(("bound", match.group(1).strip(), match.group(2)))
        else:
            raise TableError(f"{where}: cannot read the attribute [{body}]")
    return checks


def declare_class(name, rest, where, tables):
    words = rest.split()
    base = native = None
    modifiers = []
    index = 0
    while index < len(words):
        word = words[index]
        if word == ":" and index + 1 < len(words):
            base = words[index + 1]
            index += 2
        elif word == "native" and index + 1 < len(words):
            native = words[index + 1]
            index += 2
        elif word in ("static", "sealed", "abstract", "handle"):
            modifiers.append(word)
            index += 1
        else:
            raise TableError(f"{where}: cannot read '{word}' in the class line")
    if "handle" in modifiers and (not native or base):
        raise TableError(f"{where}: a handle class names its native class and has no base")
    declared = ScriptClass(name, base, native, modifiers, where)
    previous = tables.classes.get(name)
    if previous:
        for field in ("base", "native"):
            mine, theirs = getattr(declared, field), getattr(previous, field)
            if mine and theirs and mine != theirs:
                raise TableError(f"{where}: class {name} has {field} {mine} here and {theirs} at {previous.where}")
            if mine and not theirs:
                setattr(previous, field, mine)
        for modifier in modifiers:
            if modifier not in previous.modifiers:
                previous.modifiers.append(modifier)
        return previous
    tables.classes[name] = declared
    return declared


# --- Types ---------------------------------------------------------------------

class Kind:
    def __init__(self, kind, name, element=None, optional=False):
        # void prim bool enum string nstring value object optional id array
        # grid grid3 raw intptr delegate handle
        self.kind = kind
        self.name = name
        self.element = element
        self.optional = optional


def is_handle_class(name, tables):
    return name in tables.classes and "handle" in tables.classes[name].modifiers


def classify(type_text, tables, where):
    if type_text == "void":
        return Kind("void", "void")
    if type_text.endswith("[,,]"):
        element = classify(type_text[:-4], tables, where)
        if element.kind not in ("prim", "bool", "value", "enum"):
            raise TableError(f"{where}: no three-dimensional arrays of {type_text[:-4]}")
        if element.kind == "value" and element.name in tables.reference_values:
            raise TableError(f"{where}: no arrays of {element.name}, which holds references")
        return Kind("grid3", type_text, element)
    if type_text.endswith("[,]"):
        element = classify(type_text[:-3], tables, where)
        if element.kind not in ("prim", "bool", "value", "enum"):
            raise TableError(f"{where}: no two-dimensional arrays of {type_text[:-3]}")
        if element.kind == "value" and element.name in tables.reference_values:
            raise TableError(f"{where}: no arrays of {element.name}, which holds references")
        return Kind("grid", type_text, element)
    if type_text.endswith("[]"):
        element = classify(type_text[:-2], tables, where)
        if element.kind not in ("prim", "bool", "value", "object", "optional", "string", "enum"):
            raise TableError(f"{where}: no arrays of {type_text[:-2]}")
        return Kind("array", type_text, element)
    if type_text == "string?":
        return Kind("nstring", "string")
    if type_text.endswith("?") or type_text.endswith("@"):
        base = type_text[:-1]
        if base not in tables.classes:
            raise TableError(f"{where}: {base} is not a declared class")
        if is_handle_class(base, tables):
            if type_text.endswith("@"):
                raise TableError(f"{where}: a handle class has no instance id")
            return Kind("handle", base, optional=True)
        return Kind("optional" if type_text.endswith("?") else "id", base)
    if type_text in PRIMITIVES:
        return Kind("prim", type_text)
    if type_text == "bool":
        return Kind("bool", type_text)
    if type_text == "string":
        return Kind("string", type_text)
    if type_text == "string16":
        # A script string read in place as UTF-16 (a parameter only).
        return Kind("string16", "string")
    if type_text == "IntPtr":
        return Kind("intptr", type_text)
    if type_text in tables.enums:
        return Kind("enum", type_text)
    if type_text in tables.values:
        return Kind("value", type_text)
    if type_text in tables.delegates:
        return Kind("delegate", type_text)
    if type_text in tables.raw:
        return Kind("raw", type_text)
    if type_text in tables.classes:
        if is_handle_class(type_text, tables):
            return Kind("handle", type_text)
        return Kind("object", type_text)
    raise TableError(f"{where}: unknown type {type_text}")


def script_type(kind, tables):
    if kind.kind == "array":
        return script_type(kind.element, tables) + "[]"
    if kind.kind == "grid":
        return script_type(kind.element, tables) + "[,]"
    if kind.kind == "grid3":
        return script_type(kind.element, tables) + "[,,]"
    if kind.kind == "raw":
        return tables.raw[kind.name]
    if kind.kind == "intptr":
        return "System.IntPtr"
    return kind.name


def native_class(name, tables, where):
    native = tables.classes[name].native
    if not native:
        raise TableError(f"{where}: class {name} has no native class to resolve to")
    return native


def element_cpp(kind, tables):
    if kind.kind == "prim":
        return PRIMITIVES[kind.name]
    if kind.kind == "bool":
        # One byte per element; any value but 0 is true.
        return "uint8_t"
    if kind.kind == "enum":
        return "int32_t"
    if kind.kind == "value":
        return tables.values[kind.name][0]
    return "ScriptObject*"


# --- Entry shapes ---------------------------------------------------------------

def is_direct(kind):
    # Kinds whose script side needs more than the argument itself: values
    # go by reference, grids with their lengths, handles as their pointer.
    return kind.kind not in ("value", "grid", "grid3", "handle")


def by_reference_mode(param):
    return param.mode in ("out", "ref")


def assign_extern_names(module, tables):
    by_member = {}
    for entry in module.entries:
        key = (entry.cls, entry.kind if entry.kind in ("ctor", "release") else "member", entry.name)
        by_member.setdefault(key, []).append(entry)
    for (cls, group, name), entries in by_member.items():
        if group == "release" and len(entries) > 1:
            raise TableError(f"{entries[1].where}: class {cls} has two release rows")
        if group == "member":
            kinds = {entry.kind for entry in entries}
            if "method" in kinds and len(kinds) > 1:
                raise TableError(f"{entries[0].where}: {cls}.{name} is both a property and a method")
            if "method" not in kinds:
                for kind in ("get", "set"):
                    if sum(1 for entry in entries if entry.kind == kind) > 1:
                        raise TableError(f"{entries[0].where}: {cls}.{name} has two {kind} rows")
                statics = {entry.static for entry in entries}
                types = {entry.type for entry in entries}
                if len(statics) > 1 or len(types) > 1:
                    raise TableError(f"{entries[0].where}: the get and set rows of {cls}.{name} differ")
        handle_class = is_handle_class(cls, tables)
        for index, entry in enumerate(entries):
            result = classify(entry.type, tables, entry.where)
            params = [classify(p.type, tables, entry.where) for p in entry.params]
            if entry.kind == "set":
                params = [result]
                result = Kind("void", "void")
            entry.result_kind = result
            entry.param_kinds = params
            entry.handle_self = handle_class and not entry.static and entry.kind in ("get", "set", "method")
            if result.kind == "delegate":
                raise TableError(f"{entry.where}: delegates cannot be results")
            if result.kind == "string16":
                raise TableError(f"{entry.where}: string16 is a parameter type; results are string")
            for kind in [result] + [k for p, k in zip(entry_params(entry), params) if p.mode == "fill"]:
                if kind.kind in ("array", "grid", "grid3") and holds_references(kind.element, tables):
                    # Copying references into a script array from native code
                    # would bypass the collector's barriers: such arrays are
                    # only read.
                    raise TableError(f"{entry.where}: arrays of {kind.element.name}, which holds references, "
                                     "are only read")
            if result.kind == "array" and result.element.kind == "optional":
                raise TableError(f"{entry.where}: an array result of {result.element.name} is written {result.element.name}[]")
            for param, kind in zip(entry.params, params):
                check_param_mode(param, kind, entry)
            overloaded = len(entries) > 1 and entry.kind in ("method", "ctor")
            by_reference = any(by_reference_mode(p) for p in entry.params)
            entry.direct = (entry.kind not in ("ctor", "release") and not overloaded and not by_reference
                            and not entry.handle_self and is_direct(result) and all(is_direct(k) for k in params))
            suffix = str(index + 1) if overloaded else ""
            if entry.kind == "ctor":
                entry.extern_name = "NativeConstruct" + suffix
            elif entry.kind == "release":
                entry.extern_name = "NativeRelease"
            elif entry.direct:
                entry.extern_name = {"get": "get_", "set": "set_", "method": ""}[entry.kind] + name
            else:
                entry.extern_name = {"get": "NativeGet", "set": "NativeSet", "method": "Native"}[entry.kind] + name + suffix
            if not entry.static and "static" in tables.classes[entry.cls].modifiers:
                raise TableError(f"{entry.where}: an instance row in static class {entry.cls}")
            if not entry.static and entry.kind not in ("ctor",):
                native_class(entry.cls, tables, entry.where)
            for param, kind in zip(entry.params, entry.param_kinds if entry.kind != "set" else []):
                if param.default is not None and kind.kind not in ("prim", "bool", "enum", "string", "nstring",
                                                                    "optional", "raw"):
                    raise TableError(f"{entry.where}: parameter {param.name} cannot have a default")
            check_attributes(entry)
    for cls in module.classes:
        if is_handle_class(cls, tables) and not any(e.cls == cls and e.kind == "release" for e in module.entries):
            if any(e.cls == cls for e in module.entries):
                raise TableError(f"{tables.classes[cls].where}: handle class {cls} needs a release row")


def check_param_mode(param, kind, entry):
    if param.mode == "fill":
        if kind.kind not in ("array", "grid") or kind.element.kind not in ("prim", "bool", "value", "enum"):
            raise TableError(f"{entry.where}: fill parameters are arrays or grids of numbers, bools, enums or values")
    elif param.mode == "out":
        if kind.kind not in ("prim", "enum", "value", "bool", "string", "nstring", "object", "optional"):
            raise TableError(f"{entry.where}: out parameters must be numbers, enums, values, strings or objects")
    elif param.mode == "ref":
        if kind.kind not in ("prim", "enum", "value"):
            raise TableError(f"{entry.where}: ref parameters must be numbers, enums or values")


def checks_main_thread(entry):
    """Whether the row refuses calls from other threads: every row does,
    except the rows of a module declared `any thread` (unless marked
    [main]), rows marked [any thread], and release rows, which run on the
    runtime's finaliser thread."""
    kinds = {check[0] for check in entry.checks}
    if entry.kind == "release" or "any" in kinds:
        return False
    return "main" in kinds or not entry.module.any_thread


def check_attributes(entry):
    kinds = [check[0] for check in entry.checks]
    if "main" in kinds and "any" in kinds:
        raise TableError(f"{entry.where}: a row is either [main] or [any thread]")
    if kinds.count("main") > 1 or kinds.count("any") > 1:
        raise TableError(f"{entry.where}: a thread attribute is repeated")
    names = [p.name for p in entry.params] if entry.kind != "set" else ["value"]
    for check in entry.checks:
        if check[0] in ("index", "limit"):
            if check[1] not in names:
                raise TableError(f"{entry.where}: [{check[0]} {check[1]} ...] names no parameter")
            position = names.index(check[1])
            kind = entry.param_kinds[position]
            if kind.kind != "prim" or kind.name not in ("sbyte", "short", "int", "long", "byte", "ushort", "uint"):
                raise TableError(f"{entry.where}: [{check[0]} {check[1]} ...] needs an integer parameter")


# --- Script side -----------------------------------------------------------------

ICALL = "[MethodImpl(MethodImplOptions.InternalCall)]"
HANDLE_FIELD = "nativeHandle"


def script_param(param, kind, tables, with_default=True):
    prefix = f"{param.mode} " if by_reference_mode(param) else ""
    text = f"{prefix}{script_type(kind, tables)} {param.name}"
    if with_default and param.default is not None:
        text += f" = {param.default}"
    return text


def extern_param(param, kind, tables):
    if kind.kind == "grid":
        return (f"{script_type(kind, tables)} {param.name}, int {param.name}_rows, int {param.name}_columns")
    if kind.kind == "grid3":
        return (f"{script_type(kind, tables)} {param.name}, int {param.name}_planes, int {param.name}_rows, "
                f"int {param.name}_columns")
    if kind.kind == "handle":
        return f"System.IntPtr {param.name}"
    prefix = f"{param.mode} " if by_reference_mode(param) else "ref " if kind.kind == "value" else ""
    return f"{prefix}{script_type(kind, tables)} {param.name}"


def entry_params(entry):
    return entry.params if entry.kind != "set" else [Param(entry.type, "value", None)]


def extern_args(entry, tables):
    args = []
    if entry.handle_self:
        args.append(HANDLE_FIELD)
    for param, kind in zip(entry_params(entry), entry.param_kinds):
        name = param.name
        if kind.kind == "grid":
            args.append(f"{name}, {name} == null ? 0 : {name}.GetLength(0), {name} == null ? 0 : {name}.GetLength(1)")
        elif kind.kind == "grid3":
            args.append(f"{name}, {name} == null ? 0 : {name}.GetLength(0), {name} == null ? 0 : {name}.GetLength(1), "
                        f"{name} == null ? 0 : {name}.GetLength(2)")
        elif kind.kind == "handle":
            args.append(f"{name} == null ? System.IntPtr.Zero : {name}.{HANDLE_FIELD}")
        else:
            prefix = f"{param.mode} " if by_reference_mode(param) else "ref " if kind.kind == "value" else ""
            args.append(prefix + name)
    return args


def keep_alive(entry):
    # The native object of a handle class lives as long as its script
    # object: keep the script objects whose pointers were handed over alive
    # until the call has returned, or the finaliser could release them
    # during the call.
    kept = ["this"] if entry.handle_self else []
    kept += [p.name for p, k in zip(entry_params(entry), entry.param_kinds) if k.kind == "handle"]
    return "".join(f" GC.KeepAlive({name});" for name in kept)


def holds_references(kind, tables):
    return kind.kind == "value" and kind.name in tables.reference_values


def call_body(entry, tables, result_type):
    """The body of a public member that calls the entry's internal call."""
    args = extern_args(entry, tables)
    kept = keep_alive(entry)
    result = entry.result_kind
    # Out and ref values that hold references are written by native code
    # into a local of the calling frame (no barrier needed there), then
    # copied into the caller's variable by the script.
    staged = [(p, k) for p, k in zip(entry_params(entry), entry.param_kinds)
              if by_reference_mode(p) and holds_references(k, tables)]
    if staged:
        before, after = [], []
        for param, kind in staged:
            local = f"{param.name}_staged"
            start = f" = {param.name}" if param.mode == "ref" else ""
            before.append(f"{script_type(kind, tables)} {local}{start};")
            after.append(f"{param.name} = {local};")
            args = [f"{param.mode} {local}" if a == f"{param.mode} {param.name}" else a for a in args]
        call = f"{entry.extern_name}({', '.join(args + (['out result'] if result.kind == 'value' else []))})"
        head = " ".join(before)
        tail = " ".join(after)
        if result.kind == "void":
            return f"{{ {head} {call};{kept} {tail} }}"
        if result.kind == "value":
            return f"{{ {head} {result_type} result; {call};{kept} {tail} return result; }}"
        if result.kind == "handle":
            return f"{{ {head} System.IntPtr result = {call};{kept} {tail} return {result.name}.AdoptNative(result); }}"
        return f"{{ {head} {result_type} result = {call};{kept} {tail} return result; }}"
    if result.kind == "value":
        return f"{{ {result_type} result; {entry.extern_name}({', '.join(args + ['out result'])});{kept} return result; }}"
    call = f"{entry.extern_name}({', '.join(args)})"
    if result.kind == "void":
        return f"{{ {call};{kept} }}"
    if result.kind == "handle":
        # A handle result is a new native object, owned from now on by the
        # script object made for it (null for none).
        return f"{{ System.IntPtr result = {call};{kept} return {result.name}.AdoptNative(result); }}"
    if not kept:
        return f"{{ return {call}; }}"
    return f"{{ {result_type} result = {call};{kept} return result; }}"


def extern_declaration(entry, tables, result_type):
    params = ([f"System.IntPtr {HANDLE_FIELD}"] if entry.handle_self else []) + [
        extern_param(p, k, tables) for p, k in zip(entry_params(entry), entry.param_kinds)]
    extern_result = result_type
    if entry.result_kind.kind == "handle":
        extern_result = "System.IntPtr"
    if entry.result_kind.kind == "value":
        params.append(f"out {result_type} result")
        extern_result = "void"
    static = "static " if entry.static or entry.handle_self else ""
    return f"  {ICALL} {static}extern {extern_result} {entry.extern_name}({', '.join(params)});"


def write_script_module(module, tables, out_dir):
    lines = [
        f"// Generated from {os.path.basename(module.path)} by src/bindings/generator/generate_bindings.py: do not edit.",
        "using System;",
        "using System.Collections;",
        "using System.Runtime.CompilerServices;",
        "",
        f"namespace {NAMESPACE} {{",
        "",
    ]
    for name in module.enums:
        members = ", ".join(f"{member} = {value}" for member, value in tables.enums[name])
        lines.append(f"public enum {name} {{ {members} }}")
        lines.append("")
    for name in module.delegates:
        params, where = tables.delegates[name]
        kinds = [classify(p.type, tables, where) for p in params]
        for param, kind in zip(params, kinds):
            if param.mode or param.default is not None or kind.kind not in ("prim", "bool", "enum", "value", "string"):
                raise TableError(f"{where}: delegate parameters are numbers, bools, enums, values or strings")
        text = ", ".join(f"{script_type(k, tables)} {p.name}" for p, k in zip(params, kinds))
        lines.append(f"public delegate void {name}({text});")
        lines.append("")
    for class_name in module.classes:
        cls = tables.classes[class_name]
        modifiers = "".join(m + " " for m in cls.modifiers if m != "handle")
        base = f" : {cls.base}" if cls.base else ""
        lines.append(f"public {modifiers}partial class {cls.name}{base} {{")
        entries = [e for e in module.entries if e.cls == class_name]
        lines.extend(script_members(entries, tables))
        lines.append("}")
        lines.append("")
    lines.append(f"}}  // namespace {NAMESPACE}")
    return "\n".join(lines) + "\n"


def script_members(entries, tables):
    out = []
    done_properties = set()
    for entry in entries:
        static = "static " if entry.static else ""
        if entry.kind in ("get", "set"):
            if entry.name in done_properties:
                continue
            done_properties.add(entry.name)
            pair = [e for e in entries if e.kind in ("get", "set") and e.name == entry.name]
            getter = next((e for e in pair if e.kind == "get"), None)
            setter = next((e for e in pair if e.kind == "set"), None)
            type_text = script_type(classify(entry.type, tables, entry.where), tables)
            if all(e.direct for e in pair):
                accessors = ""
                if getter:
                    accessors += f" {ICALL} get;"
                if setter:
                    accessors += f" {ICALL} set;"
                out.append(f"  {entry.access} {static}extern {type_text} {entry.name} {{{accessors} }}")
            else:
                body = []
                if getter:
                    body.append(f"get {call_body(getter, tables, type_text)}")
                if setter:
                    body.append(f"set {call_body(setter, tables, 'void')}")
                out.append(f"  {entry.access} {static}{type_text} {entry.name} {{ {' '.join(body)} }}")
                if getter:
                    out.append(extern_declaration(getter, tables, type_text))
                if setter:
                    out.append(extern_declaration(setter, tables, "void"))
        elif entry.kind == "method":
            result = entry.result_kind
            result_type = script_type(result, tables) if result.kind != "void" else "void"
            params = ", ".join(script_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
            if entry.direct:
                out.append(f"  {ICALL} {entry.access} {static}extern {result_type} {entry.name}({params});")
                continue
            out.append(f"  {entry.access} {static}{result_type} {entry.name}({params}) "
                       f"{call_body(entry, tables, result_type)}")
            out.append(extern_declaration(entry, tables, result_type))
        elif entry.kind == "ctor":
            params = ", ".join(script_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
            args = ", ".join(extern_args(entry, tables))
            extern_params = ", ".join(extern_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
            if is_handle_class(entry.cls, tables):
                out.append(f"  public {entry.cls}({params}) {{ {HANDLE_FIELD} = {entry.extern_name}({args}); }}")
                out.append(f"  {ICALL} static extern System.IntPtr {entry.extern_name}({extern_params});")
            else:
                out.append(f"  public {entry.cls}({params}) {{ {entry.extern_name}({args}); }}")
                out.append(f"  {ICALL} extern void {entry.extern_name}({extern_params});")
        elif entry.kind == "release":
            # The finaliser (or an explicit release) takes the pointer out
            # of the object first, so that the native object is released
            # exactly once, whichever thread gets there.
            out.append(f"  internal System.IntPtr {HANDLE_FIELD};")
            out.append(f"  ~{entry.cls}() {{ ReleaseNative(); }}")
            out.append("  internal void ReleaseNative() {")
            out.append(f"    System.IntPtr native = System.Threading.Interlocked.Exchange(ref {HANDLE_FIELD}, "
                       "System.IntPtr.Zero);")
            out.append(f"    if (native != System.IntPtr.Zero) {entry.extern_name}(native);")
            out.append("  }")
            out.append(f"  {ICALL} static extern void {entry.extern_name}(System.IntPtr native);")
            # Scripts may release the native object before the collector
            # does; later calls see a released object.
            out.append("  public void Release() { ReleaseNative(); GC.SuppressFinalize(this); }")
            # Objects that entries return own the native object they wrap.
            out.append("  sealed class AdoptedNative { }")
            out.append(f"  {entry.cls}(System.IntPtr native, AdoptedNative adopted) {{ {HANDLE_FIELD} = native; }}")
            out.append(f"  internal static {entry.cls} AdoptNative(System.IntPtr native) {{")
            out.append(f"    return native == System.IntPtr.Zero ? null : new {entry.cls}(native, null);")
            out.append("  }")
    # A wrapper class whose constructors all take arguments still needs one
    # without, for the constructors of the classes derived from it (they make
    # their own native object); scripts cannot call it.
    ctors = [e for e in entries if e.kind == "ctor"]
    if ctors and all(e.params for e in ctors) \
            and not is_handle_class(ctors[0].cls, tables):
        out.append(f"  protected {ctors[0].cls}() {{}}")
    return out


# --- Native side -------------------------------------------------------------------

def entry_function_name(entry):
    return f"Entry_{entry.cls}_{entry.extern_name}"


def cpp_param_type(kind, tables):
    return {
        "prim": lambda: PRIMITIVES[kind.name],
        "bool": lambda: "int32_t",
        "enum": lambda: "int32_t",
        "string": lambda: "ScriptString*",
        "string16": lambda: "ScriptString*",
        "nstring": lambda: "ScriptString*",
        "value": lambda: f"const {tables.values[kind.name][0]}*",
        "object": lambda: "ScriptObject*",
        "optional": lambda: "ScriptObject*",
        "id": lambda: "ScriptObject*",
        "raw": lambda: "ScriptObject*",
        "delegate": lambda: "ScriptObject*",
        "array": lambda: "ScriptArray*",
        "grid": lambda: "ScriptArray*",
        "grid3": lambda: "ScriptArray*",
        "intptr": lambda: "void*",
        "handle": lambda: "void*",
    }[kind.kind]()


def cpp_result_type(kind):
    return {
        "void": "void",
        "prim": PRIMITIVES.get(kind.name, ""),
        "bool": "ScriptBoolResult",
        "enum": "int32_t",
        "string": "ScriptString*",
        "nstring": "ScriptString*",
        "value": "void",
        "object": "ScriptObject*",
        "optional": "ScriptObject*",
        "id": "ScriptObject*",
        "raw": "ScriptObject*",
        "array": "ScriptArray*",
        "grid": "ScriptArray*",
        "grid3": "ScriptArray*",
        "intptr": "void*",
        "handle": "void*",
    }[kind.kind]


def neutral(kind):
    if kind.kind in ("void", "value"):
        return "return;"
    if kind.kind in ("prim", "bool", "enum"):
        return "return 0;"
    return "return nullptr;"


def out_reference_local(param, kind, tables):
    """Out parameters of reference types: a native local written by the
    expression, stored into the script's variable afterwards."""
    name = param.name
    if kind.kind == "string":
        return [f"  LabeledString {name};"], f"  StoreScriptOutReference({name}_, ScriptStringResult({name}));"
    if kind.kind == "nstring":
        return ([f"  std::optional<LabeledString> {name};"],
                f"  StoreScriptOutReference({name}_, ScriptNullableStringResult({name}));")
    if kind.kind == "bool":
        return [f"  bool {name} = false;"], f"  *{name}_ = {name} ? 1 : 0;"
    native = native_class(kind.name, tables, "")
    return [f"  {native}* {name} = nullptr;"], f"  StoreScriptOutReference({name}_, ScriptObjectResult({name}));"


def argument_lines(param, kind, entry, tables, fail):
    """The local that a row's expression sees for one argument."""
    arg = f"{param.name}_"
    name = param.name
    if by_reference_mode(param):
        # Out and ref parameters: the script's variable, written in place.
        return [f"  {element_cpp(kind, tables)}& {name} = *{arg};"]
    if param.mode == "fill" and kind.kind == "grid":
        element = element_cpp(kind.element, tables)
        return [f"  const ScriptGridSpan<{element}> {name} = ScriptWritableGridArgument<{element}>({arg}, {name}_rows_, "
                f"{name}_columns_);"]
    if param.mode == "fill":
        element = element_cpp(kind.element, tables)
        return [f"  const ScriptArraySpan<{element}> {name} = ScriptWritableArrayArgument<{element}>({arg});"]
    if kind.kind in ("object", "optional"):
        native = native_class(kind.name, tables, entry.where)
        if kind.kind == "optional":
            return [f"  auto* {name} = OptionalNativeFromScriptWrapper<{native}>({arg});"]
        return [f"  auto* {name} = NativeFromScriptWrapper<{native}>({arg});", f"  if ({name} == nullptr) {fail}"]
    if kind.kind == "handle":
        native = native_class(kind.name, tables, entry.where)
        if kind.optional:
            return [f"  auto* {name} = static_cast<{native}*>({arg});"]
        return [f"  auto* {name} = static_cast<{native}*>(NativeFromOwnedHandle({arg}, \"{kind.name}\"));",
                f"  if ({name} == nullptr) {fail}"]
    if kind.kind == "array":
        if kind.element.kind in ("object", "optional"):
            native = native_class(kind.element.name, tables, entry.where)
            nulls = "true" if kind.element.kind == "optional" else "false"
            return [f"  bool {name}_resolved = false;",
                    f"  const std::vector<{native}*> {name} = ScriptWrapperArrayArgument<{native}>({arg}, {nulls}, "
                    f"{name}_resolved);",
                    f"  if (!{name}_resolved) {fail}"]
        element = element_cpp(kind.element, tables)
        return [f"  const ScriptArrayView<{element}> {name} = ScriptArrayArgument<{element}>({arg});"]
    if kind.kind == "grid":
        element = element_cpp(kind.element, tables)
        return [f"  const ScriptGridView<{element}> {name} = ScriptGridArgument<{element}>({arg}, {name}_rows_, "
                f"{name}_columns_);"]
    if kind.kind == "grid3":
        element = element_cpp(kind.element, tables)
        return [f"  const ScriptGrid3View<{element}> {name} = ScriptGrid3Argument<{element}>({arg}, {name}_planes_, "
                f"{name}_rows_, {name}_columns_);"]
    conversion = {
        "prim": lambda: f"const {PRIMITIVES[kind.name]} {name} = {arg}",
        "enum": lambda: f"const int32_t {name} = {arg}",
        "bool": lambda: f"const bool {name} = ScriptBoolArgument({arg})",
        "string": lambda: f"const LabeledString {name} = ScriptStringToLabeledString({arg})",
        "string16": lambda: f"const std::u16string_view {name} = ScriptStringUtf16Argument({arg})",
        "nstring": lambda: f"const std::optional<LabeledString> {name} = ScriptNullableStringArgument({arg})",
        "value": lambda: f"const {tables.values[kind.name][0]}& {name} = *{arg}",
        "id": lambda: f"const InstanceId {name} = GetScriptObjectInstanceId({arg})",
        "raw": lambda: f"auto* {name} = {arg}",
        "intptr": lambda: f"auto* {name} = {arg}",
        "delegate": lambda: f"const ScriptCallback {name}({arg})",
    }[kind.kind]()
    return [f"  {conversion};"]


def element_script_class(element, entry):
    if element.kind in ("value", "enum"):
        return NAMESPACE, element.name
    space, cls = ARRAY_ELEMENT_CLASSES.get(element.name, (None, None))
    if cls is None:
        raise TableError(f"{entry.where}: no array results of {element.name}")
    return space, cls


def array_result_line(element, expr, entry, tables):
    if element.kind == "object":
        native = native_class(element.name, tables, entry.where)
        return f"  return ScriptObjectArrayResult({expr}, {native}::kClassId);"
    if element.kind == "string":
        return f"  return NewScriptStringArray({expr});"
    space, cls = element_script_class(element, entry)
    return f'  return ScriptValueArrayResult<{element_cpp(element, tables)}>({expr}, "{space}", "{cls}");'


def result_line(result, expr, entry, tables):
    """The statement that evaluates a row's expression and converts its result."""
    if result.kind == "array":
        return array_result_line(result.element, expr, entry, tables)
    if result.kind == "grid":
        space, cls = element_script_class(result.element, entry)
        return f'  return ScriptValueGridResult<{element_cpp(result.element, tables)}>({expr}, "{space}", "{cls}");'
    if result.kind == "grid3":
        space, cls = element_script_class(result.element, entry)
        return f'  return ScriptValueGrid3Result<{element_cpp(result.element, tables)}>({expr}, "{space}", "{cls}");'
    return {
        "value": lambda: f"  *result_ = {expr};",
        "void": lambda: f"  {expr};",
        "prim": lambda: f"  return static_cast<{PRIMITIVES[result.name]}>({expr});",
        "enum": lambda: f"  return static_cast<int32_t>({expr});",
        "bool": lambda: f"  return ({expr}) ? 1 : 0;",
        "string": lambda: f"  return ScriptStringResult({expr});",
        "nstring": lambda: f"  return ScriptNullableStringResult({expr});",
        "object": lambda: f"  return ScriptObjectResult({expr});",
        "optional": lambda: f"  return ScriptObjectResult({expr});",
        "id": lambda: f"  return GetOrCreateScriptObjectForId({expr});",
        "raw": lambda: f"  return {expr};",
        "intptr": lambda: f"  return {expr};",
        # A new native object: the script object made for it owns it.
        "handle": lambda: (f"  return static_cast<void*>(static_cast<{native_class(result.name, tables, entry.where)}*>"
                           f"({expr}));"),
    }[result.kind]()


def evaluation_lines(result, expr, entry, tables, stores):
    """The expression, then the out parameters' stores, then the result."""
    if not stores:
        return [result_line(result, expr, entry, tables)]
    if result.kind in ("void", "value"):
        return [result_line(result, expr, entry, tables)] + stores
    return [f"  auto&& result_value = ({expr});"] + stores + [result_line(result, "result_value", entry, tables)]


def member_text(entry):
    return f"{entry.cls}.{entry.name}" if entry.kind != "ctor" else f"{entry.cls} constructor"


def check_lines(entry, fail):
    report = "true" if entry.module.report_misuse else "false"
    # A constructor is never refused by a report alone: the script would
    # keep a wrapper that stands for nothing.
    refuse_construction = entry.kind == "ctor" and entry.module.report_misuse
    if entry.kind == "ctor":
        report = "false"
    member = member_text(entry)
    first, later = [], []
    if checks_main_thread(entry):
        first.append(f"  if (!IsScriptMainThread()) {{ RefuseOffMainThread(\"{member}\"); {fail} }}")
    for check in entry.checks:
        if check[0] in ("main", "any"):
            continue
        elif check[0] == "index":
            name, count = check[1], check[2]
            later.append(f"  if (const int64_t count_ = static_cast<int64_t>({count}); {name} < 0 || "
                         f"static_cast<int64_t>({name}) >= count_) {{")
            later.append(f"    RefuseIndexOutOfRange({report}, \"{member}\", \"{name}\", {name}, count_);")
            later.append(f"    {fail}")
            later.append("  }")
        elif check[0] == "limit":
            # A size, count or capacity past its documented limit never
            # sizes anything: it raises the argument exception in every
            # module (going on would make the script believe it was kept).
            name, limit = check[1], check[2]
            later.append(f"  if (const int64_t limit_ = static_cast<int64_t>({limit}); "
                         f"static_cast<int64_t>({name}) > limit_) {{")
            later.append(f"    RefuseOverLimit(\"{member}\", \"{name}\", {name}, limit_);")
            later.append(f"    {fail}")
            later.append("  }")
        elif check[0] == "bound":
            # A size or count stated with both its bounds (a [limit] that
            # also refuses what lies below): raised in every module, as a
            # [limit] is, since a script that went on would believe its
            # request was kept.
            message = check[2].replace("\\", "\\\\").replace('"', '\\"')
            refusal = (f"RefuseConstruction(\"{member}\", \"{message}\")" if refuse_construction
                       else f"RefuseMisuse(false, \"{member}\", \"{message}\")")
            later.append(f"  if (!({check[1]})) {{ {refusal}; {fail} }}")
        elif check[0] == "require":
            message = check[2].replace("\\", "\\\\").replace('"', '\\"')
            refusal = (f"RefuseConstruction(\"{member}\", \"{message}\")" if refuse_construction
                       else f"RefuseMisuse({report}, \"{member}\", \"{message}\")")
            later.append(f"  if (!({check[1]})) {{ {refusal}; {fail} }}")
    return first, later


def refused_result(entry, result, tables, fail):
    """What a call refused by a row check returns. In a module that reports
    misuse the script goes on with the result, so strings and arrays come
    back empty rather than null, as they always do."""
    if not entry.module.report_misuse or entry.kind == "ctor":
        return fail
    if result.kind == "string":
        empty = '""'
    elif result.kind == "array" and result.element.kind == "object":
        empty = "std::vector<ObjectBase*>{}"
    elif result.kind == "array" and result.element.kind == "string":
        empty = "std::vector<LabeledString>{}"
    elif result.kind == "array":
        empty = f"std::vector<{element_cpp(result.element, tables)}>{{}}"
    else:
        return fail
    return "{" + result_line(result, empty, entry, tables)[1:] + " }"


def cpp_entry(entry, tables):
    result = entry.result_kind
    params_cpp = []
    body = []
    fail = neutral(result) if entry.kind != "ctor" or not is_handle_class(entry.cls, tables) else "return nullptr;"
    handle_ctor = entry.kind == "ctor" and is_handle_class(entry.cls, tables)
    first_checks, later_checks = check_lines(entry, refused_result(entry, result, tables, fail))
    body.extend(first_checks)
    if entry.kind == "release":
        native = native_class(entry.cls, tables, entry.where)
        params_cpp.append("void* self_")
        body.append(f"  auto* self = static_cast<{native}*>(self_);")
        body.append(f"  if (self == nullptr) {fail}")
    elif entry.kind == "ctor":
        if not handle_ctor:
            params_cpp.append("ScriptObject* wrapper")
    elif entry.handle_self:
        native = native_class(entry.cls, tables, entry.where)
        params_cpp.append("void* self_")
        body.append(f"  auto* self = static_cast<{native}*>(NativeFromOwnedHandle(self_, \"{entry.cls}\"));")
        body.append(f"  if (self == nullptr) {fail}")
    elif not entry.static:
        native = native_class(entry.cls, tables, entry.where)
        params_cpp.append("ScriptObject* self_")
        body.append(f"  auto* self = NativeFromScriptWrapper<{native}>(self_);")
        body.append(f"  if (self == nullptr) {fail}")
    params = entry_params(entry)
    stores = []
    for param, kind in zip(params, entry.param_kinds):
        if param.mode == "out" and kind.kind in ("string", "nstring", "object", "optional", "bool"):
            argument_type = "int32_t*" if kind.kind == "bool" else "ScriptObject**"
            params_cpp.append(f"{argument_type} {param.name}_")
            locals_, store = out_reference_local(param, kind, tables)
            body.extend(locals_)
            stores.append(store)
            continue
        if by_reference_mode(param):
            argument_type = f"{element_cpp(kind, tables)}*"
        else:
            argument_type = cpp_param_type(kind, tables)
        params_cpp.append(f"{argument_type} {param.name}_")
        if kind.kind == "grid":
            params_cpp.append(f"int32_t {param.name}_rows_")
            params_cpp.append(f"int32_t {param.name}_columns_")
        if kind.kind == "grid3":
            params_cpp.append(f"int32_t {param.name}_planes_")
            params_cpp.append(f"int32_t {param.name}_rows_")
            params_cpp.append(f"int32_t {param.name}_columns_")
        body.extend(argument_lines(param, kind, entry, tables, fail))
    if result.kind == "value":
        params_cpp.append(f"{tables.values[result.name][0]}* result_")
    body.extend(later_checks)
    uses_self = entry.kind == "release" or (not entry.static and entry.kind != "ctor")
    unused = [f"  (void){p.name};" for p in params if not mentions(entry.expr, p.name)] + (
        ["  (void)self;"] if uses_self and not mentions(entry.expr, "self") else [])
    body.extend(unused)
    if handle_ctor:
        body.append(f"  return static_cast<void*>({entry.expr});")
        result_type = "void*"
    elif entry.kind == "release":
        body.append(f"  {entry.expr};")
        result_type = "void"
    else:
        body.extend(evaluation_lines(result, entry.expr, entry, tables, stores))
        result_type = cpp_result_type(result)
    signature = f"{result_type} {entry_function_name(entry)}({', '.join(params_cpp)})"
    return [signature + " {"] + with_barrier(body, entry, fail) + ["}", ""]


def with_barrier(body, entry, fail):
    # Nothing thrown by native code may unwind through the script's frames:
    # every entry catches it and leaves a script exception instead. The
    # release entry runs from the finaliser, where nothing may be raised.
    indented = ["  " + line for line in body]
    if entry.kind == "release":
        handler = ["  } catch (...) {", "  }"]
    else:
        # What the entry allocates for the script and cannot have comes back
        # as the script's out-of-memory exception, not the fatal path.
        indented = ["    const ScriptAllocationScope allocationScope_;"] + indented
        handler = ["  } catch (...) {", f"    RaiseScriptExceptionForNativeFailure(\"{member_text(entry)}\");",
                   f"    {fail}", "  }"]
    return ["  try {"] + indented + handler


def mentions(expr, name):
    return re.search(r"\b" + re.escape(name) + r"\b", expr) is not None


def registration_name(entry):
    return f"{NAMESPACE}.{entry.cls}::{entry.extern_name}"


def write_native_module(module, tables):
    includes = ['#include "bindings/frame/BindingFrame.h"']
    value_includes = sorted({tables.values[v][1] for v in tables.values if tables.values[v][1]})
    includes += [f'#include "{path}"' for path in value_includes + module.includes]
    lines = [
        f"// Generated from {os.path.basename(module.path)} by src/bindings/generator/generate_bindings.py: do not edit.",
        *dict.fromkeys(includes),
        "",
        "namespace orrery {",
        f"namespace bindings_{module.name} {{",
        "namespace {",
        "",
    ]
    for entry in module.entries:
        lines.extend(cpp_entry(entry, tables))
    lines.append("const char* const kNames[] = {")
    lines += [f'    "{registration_name(entry)}",' for entry in module.entries]
    lines.append("    nullptr,")
    lines.append("};")
    lines.append("const void* const kEntries[] = {")
    lines += [f"    reinterpret_cast<const void*>(&{entry_function_name(entry)})," for entry in module.entries]
    if not module.entries:
        lines.append("    nullptr,")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace")
    lines.append(f"}}  // namespace bindings_{module.name}")
    lines.append("")
    # The sizes of the value types this module declares, compared with the
    # script library's at start-up.
    lines.append(f"extern const BindingValueLayout k{module.name}ValueLayouts[];")
    lines.append(f"const BindingValueLayout k{module.name}ValueLayouts[] = {{")
    lines += [f'    {{"{NAMESPACE}", "{name}", sizeof({tables.values[name][0]})}},' for name in module.values]
    lines.append('    {nullptr, nullptr, 0},')
    lines.append("};")
    lines.append(f"extern const size_t k{module.name}ValueLayoutCount;")
    lines.append(f"const size_t k{module.name}ValueLayoutCount = {len(module.values)};")
    lines.append("")
    lines.append(f"extern const BindingRegistrationTable k{module.name}BindingTable;")
    lines.append(f"const BindingRegistrationTable k{module.name}BindingTable = {{bindings_{module.name}::kNames, "
                 f"bindings_{module.name}::kEntries}};")
    lines.append("")
    lines.append(f"void Register{module.name}Bindings() {{ RegisterBindingTable(k{module.name}BindingTable); }}")
    lines.append("")
    lines.append("}  // namespace orrery")
    return "\n".join(lines) + "\n"


def write_module_list(all_modules):
    modules = [m for m in all_modules if m.feature is None]
    features = {}
    for m in all_modules:
        if m.feature is not None:
            features.setdefault(m.feature, []).append(m)
    lines = [
        "// Generated by src/bindings/generator/generate_bindings.py from the build's list of binding tables: do not edit.",
        '#include "bindings/frame/BindingFrame.h"',
        "",
        "namespace orrery {",
        "",
    ]
    lines += [f"void Register{m.name}Bindings();" for m in all_modules]
    lines += [f"extern const BindingRegistrationTable k{m.name}BindingTable;" for m in all_modules]
    lines += [f"extern const BindingValueLayout k{m.name}ValueLayouts[];" for m in all_modules]
    lines += [f"extern const size_t k{m.name}ValueLayoutCount;" for m in all_modules]
    lines += ["", "const BindingModule kCoreBindingModules[] = {"]
    lines += [f'    {{"{m.name}", &Register{m.name}Bindings, &k{m.name}BindingTable, k{m.name}ValueLayouts, '
              f'k{m.name}ValueLayoutCount}},' for m in modules]
    if not modules:
        lines.append("    {nullptr, nullptr, nullptr, nullptr, 0},")
    lines += ["};", f"const size_t kCoreBindingModuleCount = {len(modules)};"]
    # Each feature's tables in the build's order, registered together by the
    # feature module's own binding callback (through the hook the program
    # installs), after the layouts of all of them are checked.
    for feature, members in features.items():
        lines += ["", f"extern const BindingModule k{feature}FeatureBindingModules[];",
                  f"extern const size_t k{feature}FeatureBindingModuleCount;",
                  f"const BindingModule k{feature}FeatureBindingModules[] = {{"]
        lines += [f'    {{"{m.name}", &Register{m.name}Bindings, &k{m.name}BindingTable, k{m.name}ValueLayouts, '
                  f'k{m.name}ValueLayoutCount}},' for m in members]
        lines += ["};", f"const size_t k{feature}FeatureBindingModuleCount = {len(members)};",
                  "", f"bool Register{feature}FeatureBindings() {{",
                  f"  return RegisterBindingModuleGroup(k{feature}FeatureBindingModules, {len(members)});", "}"]
    lines += ["", "}  // namespace orrery"]
    return "\n".join(lines) + "\n"


# --- Main ------------------------------------------------------------------------

def write_if_changed(path, text):
    # Unchanged outputs keep their time stamps so that nothing rebuilds.
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(temporary, path)


def generate(table_paths, native_out, script_out, declaration_paths=(), module_list=True):
    tables = Tables()
    # Tables read only for what they declare (a test's own tables name the
    # shared value types and classes without generating them again).
    for path in declaration_paths:
        read_table(path, tables)
    for path in table_paths:
        module = read_table(path, tables)
        if any(m.name == module.name for m in tables.modules):
            raise TableError(f"{path}: module {module.name} is declared twice")
        tables.modules.append(module)
    outputs = {}
    names = []
    for module in tables.modules:
        assign_extern_names(module, tables)
        for entry in module.entries:
            name = registration_name(entry)
            if name in names:
                raise TableError(f"{entry.where}: {name} is registered twice")
            names.append(name)
    for module in tables.modules:
        outputs[os.path.join(native_out, f"{module.name}Bindings.cpp")] = write_native_module(module, tables)
        outputs[os.path.join(script_out, f"{module.name}.cs")] = write_script_module(module, tables, script_out)
    if module_list:
        outputs[os.path.join(native_out, "BindingModuleList.cpp")] = write_module_list(tables.modules)
        outputs[os.path.join(native_out, "BindingNames.txt")] = "".join(n + "\n" for n in names)
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--native-out", required=True)
    parser.add_argument("--script-out", required=True)
    parser.add_argument("--declarations", action="append", default=[],
                        help="a table read only for its declarations")
    parser.add_argument("--no-module-list", action="store_true",
                        help="make no module list (tables registered by their user)")
    parser.add_argument("tables", nargs="*")
    args = parser.parse_args()
    try:
        outputs = generate(args.tables, args.native_out, args.script_out, args.declarations,
                           not args.no_module_list)
    except TableError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    os.makedirs(args.native_out, exist_ok=True)
    os.makedirs(args.script_out, exist_ok=True)
    for path, text in outputs.items():
        write_if_changed(path, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
