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
    "byte": "uint8_t",
    "int": "int32_t",
    "uint": "uint32_t",
    "long": "int64_t",
    "float": "float",
    "double": "double",
}
RAW_TYPES = {
    "Type": "System.Type",
    "object": "object",
    "IEnumerator": "System.Collections.IEnumerator",
    "Delegate": "System.Delegate",
}
ARRAY_ELEMENT_CLASSES = {"byte": ("System", "Byte"), "int": ("System", "Int32"), "float": ("System", "Single")}


class TableError(Exception):
    pass


class Param:
    def __init__(self, type_text, name, default, mode=None):
        self.type = type_text
        self.name = name
        self.default = default
        self.mode = mode  # None, "out" or "ref"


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


class Tables:
    def __init__(self):
        self.modules = []
        self.classes = {}
        self.values = {}  # script name -> (C++ type, include)
        self.enums = {}  # name -> [(member, value)]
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
    # C++ expression.
    quote = None
    for index, char in enumerate(line):
        if quote:
            if char == "\\":
                continue
            if char == quote and line[index - 1] != "\\":
                quote = None
        elif char in "\"'":
            quote = char
        elif char == "#":
            return line[:index]
    return line


IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
TYPE = IDENT + r"(?:\[\]|\?|@)?"
ROW = re.compile(r"^(static\s+)?(internal\s+)?(get|set|method)\s+(" + TYPE + r")\s+(" + IDENT + r")\s*(\((.*?)\))?\s*=\s*(.+)$")
CTOR = re.compile(r"^ctor\s*\((.*?)\)\s*=\s*(.+)$")
CLASS = re.compile(r"^class\s+(" + IDENT + r")(.*)$")
VALUE = re.compile(r'^value\s+(' + IDENT + r')\s*=\s*([A-Za-z_:][A-Za-z0-9_:]*)\s*(?:include\s+"([^"]+)")?$')
ENUM = re.compile(r"^enum\s+(" + IDENT + r")((?:\s+" + IDENT + r"=-?\d+)+)$")
INCLUDE = re.compile(r'^include\s+"([^"]+)"$')
RAW = re.compile(r"^raw\s+(" + IDENT + r")$")


def parse_params(text, where):
    params = []
    text = text.strip()
    if not text:
        return params
    for part in split_top_level(text):
        match = re.match(r"^(?:(out|ref)\s+)?(" + TYPE + r")\s+(" + IDENT + r")\s*(?:=\s*(.+))?$", part.strip())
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
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "([{<":
            depth += 1
        elif char in ")]}>":
            depth -= 1
        if char == "," and depth == 0:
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
            name, cpp, include = match.groups()
            previous = tables.values.get(name)
            if previous and previous[0] != cpp:
                raise TableError(f"{where}: value {name} is {previous[0]} elsewhere")
            tables.values[name] = (cpp, include)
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
        elif match := CTOR.match(text):
            if current_class is None:
                raise TableError(f"{where}: a row outside a class")
            module.entries.append(Entry(module, current_class.name, "ctor", False, "void", "ctor",
                                        parse_params(match.group(1), where), match.group(2).strip(), where))
        elif match := ROW.match(text):
            if current_class is None:
                raise TableError(f"{where}: a row outside a class")
            static, internal, kind, type_text, name, has_params, params_text, expr = match.groups()
            if kind == "method" and has_params is None:
                raise TableError(f"{where}: a method row needs its parameter list")
            if kind != "method" and has_params is not None:
                raise TableError(f"{where}: a property row takes no parameter list")
            entry = Entry(module, current_class.name, kind, bool(static), type_text, name,
                          parse_params(params_text or "", where), expr.strip(), where)
            entry.access = "internal" if internal else "public"
            module.entries.append(entry)
        else:
            raise TableError(f"{where}: cannot read '{text}'")
    if module is None:
        raise TableError(f"{path}: the table is empty")
    return module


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
        elif word in ("static", "sealed", "abstract"):
            modifiers.append(word)
            index += 1
        else:
            raise TableError(f"{where}: cannot read '{word}' in the class line")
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
    def __init__(self, kind, name, element=None):
        self.kind = kind  # void prim bool enum string value object optional id array raw intptr
        self.name = name
        self.element = element


def classify(type_text, tables, where):
    if type_text == "void":
        return Kind("void", "void")
    if type_text.endswith("[]"):
        element = classify(type_text[:-2], tables, where)
        if element.kind not in ("prim", "value", "object", "string", "enum"):
            raise TableError(f"{where}: no arrays of {type_text[:-2]}")
        return Kind("array", type_text, element)
    if type_text.endswith("?") or type_text.endswith("@"):
        base = type_text[:-1]
        if base not in tables.classes:
            raise TableError(f"{where}: {base} is not a declared class")
        return Kind("optional" if type_text.endswith("?") else "id", base)
    if type_text in PRIMITIVES:
        return Kind("prim", type_text)
    if type_text == "bool":
        return Kind("bool", type_text)
    if type_text == "string":
        return Kind("string", type_text)
    if type_text == "IntPtr":
        return Kind("intptr", type_text)
    if type_text in tables.enums:
        return Kind("enum", type_text)
    if type_text in tables.values:
        return Kind("value", type_text)
    if type_text in tables.raw:
        return Kind("raw", type_text)
    if type_text in tables.classes:
        return Kind("object", type_text)
    raise TableError(f"{where}: unknown type {type_text}")


def script_type(kind, tables):
    if kind.kind == "array":
        return script_type(kind.element, tables) + "[]"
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
    if kind.kind == "enum":
        return "int32_t"
    if kind.kind == "value":
        return tables.values[kind.name][0]
    return "ScriptObject*"


# --- Entry shapes ---------------------------------------------------------------

def is_direct(kind):
    return kind.kind not in ("value",)


def assign_extern_names(module, tables):
    by_member = {}
    for entry in module.entries:
        key = (entry.cls, entry.kind if entry.kind == "ctor" else "member", entry.name)
        by_member.setdefault(key, []).append(entry)
    for (cls, group, name), entries in by_member.items():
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
        for index, entry in enumerate(entries):
            result = classify(entry.type, tables, entry.where)
            params = [classify(p.type, tables, entry.where) for p in entry.params]
            if entry.kind == "set":
                params = [result]
                result = Kind("void", "void")
            entry.result_kind = result
            entry.param_kinds = params
            overloaded = len(entries) > 1 and entry.kind in ("method", "ctor")
            by_reference = any(p.mode for p in entry.params)
            entry.direct = (entry.kind not in ("ctor",) and not overloaded and not by_reference
                            and is_direct(result) and all(is_direct(k) for k in params))
            for param, kind in zip(entry.params, params):
                if param.mode and kind.kind not in ("prim", "enum", "value"):
                    raise TableError(f"{entry.where}: {param.mode} parameters must be numbers, enums or values")
            suffix = str(index + 1) if overloaded else ""
            if entry.kind == "ctor":
                entry.extern_name = "NativeConstruct" + suffix
            elif entry.direct:
                entry.extern_name = {"get": "get_", "set": "set_", "method": ""}[entry.kind] + name
            else:
                entry.extern_name = {"get": "NativeGet", "set": "NativeSet", "method": "Native"}[entry.kind] + name + suffix
            if not entry.static and "static" in tables.classes[entry.cls].modifiers:
                raise TableError(f"{entry.where}: an instance row in static class {entry.cls}")
            if not entry.static and entry.kind != "ctor":
                native_class(entry.cls, tables, entry.where)
            for param, kind in zip(entry.params, entry.param_kinds if entry.kind != "set" else []):
                if param.default is not None and kind.kind not in ("prim", "bool", "enum", "string", "optional", "raw"):
                    raise TableError(f"{entry.where}: parameter {param.name} cannot have a default")


# --- Script side -----------------------------------------------------------------

ICALL = "[MethodImpl(MethodImplOptions.InternalCall)]"


def script_param(param, kind, tables, with_default=True):
    prefix = f"{param.mode} " if param.mode else ""
    text = f"{prefix}{script_type(kind, tables)} {param.name}"
    if with_default and param.default is not None:
        text += f" = {param.default}"
    return text


def extern_param(param, kind, tables):
    prefix = f"{param.mode} " if param.mode else "ref " if kind.kind == "value" else ""
    return f"{prefix}{script_type(kind, tables)} {param.name}"


def extern_args(entry, tables):
    args = []
    params = entry.params if entry.kind != "set" else [Param(entry.type, "value", None)]
    for param, kind in zip(params, entry.param_kinds):
        prefix = f"{param.mode} " if param.mode else "ref " if kind.kind == "value" else ""
        args.append(prefix + param.name)
    return args


def write_script_module(module, tables, out_dir):
    lines = [
        f"// Generated from {os.path.basename(module.path)} by tools/bindings/generate_bindings.py: do not edit.",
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
    for class_name in module.classes:
        cls = tables.classes[class_name]
        modifiers = "".join(m + " " for m in cls.modifiers)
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
            if entry.direct:
                accessors = ""
                if getter:
                    accessors += f" {ICALL} get;"
                if setter:
                    accessors += f" {ICALL} set;"
                out.append(f"  {entry.access} {static}extern {type_text} {entry.name} {{{accessors} }}")
            else:
                body = []
                if getter:
                    body.append(f"get {{ {type_text} result; {getter.extern_name}(out result); return result; }}")
                if setter:
                    body.append(f"set {{ {setter.extern_name}(ref value); }}")
                out.append(f"  {entry.access} {static}{type_text} {entry.name} {{ {' '.join(body)} }}")
                if getter:
                    out.append(f"  {ICALL} {static}extern void {getter.extern_name}(out {type_text} result);")
                if setter:
                    out.append(f"  {ICALL} {static}extern void {setter.extern_name}(ref {type_text} value);")
        elif entry.kind == "method":
            result = entry.result_kind
            result_type = script_type(result, tables) if result.kind != "void" else "void"
            params = ", ".join(script_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
            if entry.direct:
                out.append(f"  {ICALL} {entry.access} {static}extern {result_type} {entry.name}({params});")
                continue
            args = extern_args(entry, tables)
            extern_params = [extern_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds)]
            if result.kind == "value":
                extern_params.append(f"out {result_type} result")
                call = ", ".join(args + ["out result"])
                body = f"{{ {result_type} result; {entry.extern_name}({call}); return result; }}"
                extern_result = "void"
            else:
                call = ", ".join(args)
                body = (f"{{ {entry.extern_name}({call}); }}" if result.kind == "void"
                        else f"{{ return {entry.extern_name}({call}); }}")
                extern_result = result_type
            out.append(f"  {entry.access} {static}{result_type} {entry.name}({params}) {body}")
            out.append(f"  {ICALL} {static}extern {extern_result} {entry.extern_name}({', '.join(extern_params)});")
        elif entry.kind == "ctor":
            params = ", ".join(script_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
            args = ", ".join(extern_args(entry, tables))
            extern_params = ", ".join(extern_param(p, k, tables) for p, k in zip(entry.params, entry.param_kinds))
            out.append(f"  public {entry.cls}({params}) {{ {entry.extern_name}({args}); }}")
            out.append(f"  {ICALL} extern void {entry.extern_name}({extern_params});")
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
        "value": lambda: f"const {tables.values[kind.name][0]}*",
        "object": lambda: "ScriptObject*",
        "optional": lambda: "ScriptObject*",
        "id": lambda: "ScriptObject*",
        "raw": lambda: "ScriptObject*",
        "array": lambda: "ScriptArray*",
        "intptr": lambda: "void*",
    }[kind.kind]()


def cpp_result_type(kind):
    return {
        "void": "void",
        "prim": PRIMITIVES.get(kind.name, ""),
        "bool": "ScriptBoolResult",
        "enum": "int32_t",
        "string": "ScriptString*",
        "value": "void",
        "object": "ScriptObject*",
        "optional": "ScriptObject*",
        "id": "ScriptObject*",
        "raw": "ScriptObject*",
        "array": "ScriptArray*",
        "intptr": "void*",
    }[kind.kind]


def neutral(kind):
    if kind.kind in ("void", "value"):
        return "return;"
    if kind.kind in ("prim", "bool", "enum"):
        return "return 0;"
    return "return nullptr;"


def argument_lines(param, kind, entry, tables, fail):
    """The local that a row's expression sees for one argument."""
    arg = f"{param.name}_"
    name = param.name
    if param.mode:
        # Out and ref parameters: the script's variable, written in place.
        return [f"  {element_cpp(kind, tables)}& {name} = *{arg};"]
    if kind.kind in ("object", "optional"):
        native = native_class(kind.name, tables, entry.where)
        if kind.kind == "optional":
            return [f"  auto* {name} = OptionalNativeFromScriptWrapper<{native}>({arg});"]
        return [f"  auto* {name} = NativeFromScriptWrapper<{native}>({arg});", f"  if ({name} == nullptr) {fail}"]
    if kind.kind == "array":
        element = element_cpp(kind.element, tables)
        return [f"  const ScriptArrayView<{element}> {name} = ScriptArrayArgument<{element}>({arg});"]
    conversion = {
        "prim": lambda: f"const {PRIMITIVES[kind.name]} {name} = {arg}",
        "enum": lambda: f"const int32_t {name} = {arg}",
        "bool": lambda: f"const bool {name} = ScriptBoolArgument({arg})",
        "string": lambda: f"const LabeledString {name} = ScriptStringToLabeledString({arg})",
        "value": lambda: f"const {tables.values[kind.name][0]}& {name} = *{arg}",
        "id": lambda: f"const InstanceId {name} = GetScriptObjectInstanceId({arg})",
        "raw": lambda: f"auto* {name} = {arg}",
        "intptr": lambda: f"auto* {name} = {arg}",
    }[kind.kind]()
    return [f"  {conversion};"]


def array_result_line(element, expr, entry, tables):
    if element.kind == "object":
        native = native_class(element.name, tables, entry.where)
        return f"  return ScriptObjectArrayResult({expr}, {native}::kClassId);"
    if element.kind == "string":
        return f"  return NewScriptStringArray({expr});"
    if element.kind == "value":
        space, cls = NAMESPACE, element.name
    elif element.kind == "enum":
        space, cls = NAMESPACE, element.name
    else:
        space, cls = ARRAY_ELEMENT_CLASSES.get(element.name, (None, None))
    if cls is None:
        raise TableError(f"{entry.where}: no array results of {element.name}")
    return f'  return ScriptValueArrayResult<{element_cpp(element, tables)}>({expr}, "{space}", "{cls}");'


def result_line(result, expr, entry, tables):
    """The statement that evaluates a row's expression and converts its result."""
    if result.kind == "array":
        return array_result_line(result.element, expr, entry, tables)
    return {
        "value": lambda: f"  *result_ = {expr};",
        "void": lambda: f"  {expr};",
        "prim": lambda: f"  return static_cast<{PRIMITIVES[result.name]}>({expr});",
        "enum": lambda: f"  return static_cast<int32_t>({expr});",
        "bool": lambda: f"  return ({expr}) ? 1 : 0;",
        "string": lambda: f"  return ScriptStringResult({expr});",
        "object": lambda: f"  return ScriptObjectResult({expr});",
        "optional": lambda: f"  return ScriptObjectResult({expr});",
        "id": lambda: f"  return GetOrCreateScriptObjectForId({expr});",
        "raw": lambda: f"  return {expr};",
        "intptr": lambda: f"  return {expr};",
    }[result.kind]()


def cpp_entry(entry, tables):
    result = entry.result_kind
    params_cpp = []
    body = []
    fail = neutral(result)
    if entry.kind == "ctor":
        params_cpp.append("ScriptObject* wrapper")
    elif not entry.static:
        native = native_class(entry.cls, tables, entry.where)
        params_cpp.append("ScriptObject* self_")
        body.append(f"  auto* self = NativeFromScriptWrapper<{native}>(self_);")
        body.append(f"  if (self == nullptr) {fail}")
    params = entry.params if entry.kind != "set" else [Param(entry.type, "value", None)]
    for param, kind in zip(params, entry.param_kinds):
        argument_type = f"{element_cpp(kind, tables)}*" if param.mode else cpp_param_type(kind, tables)
        params_cpp.append(f"{argument_type} {param.name}_")
        body.extend(argument_lines(param, kind, entry, tables, fail))
    if result.kind == "value":
        params_cpp.append(f"{tables.values[result.name][0]}* result_")
    body.append(result_line(result, entry.expr, entry, tables))
    signature = f"{cpp_result_type(result)} {entry_function_name(entry)}({', '.join(params_cpp)})"
    unused = [f"  (void){p.name};" for p in params if not mentions(entry.expr, p.name)] + (
        ["  (void)self;"] if not entry.static and entry.kind != "ctor" and not mentions(entry.expr, "self") else [])
    return [signature + " {"] + body_with_unused(body, unused) + ["}", ""]


def mentions(expr, name):
    return re.search(r"\b" + re.escape(name) + r"\b", expr) is not None


def body_with_unused(body, unused):
    # Rows that ignore an argument still resolve and check it; the cast
    # keeps the compiler quiet about the unused local.
    if not unused:
        return body
    return body[:-1] + unused + body[-1:]


def registration_name(entry):
    return f"{NAMESPACE}.{entry.cls}::{entry.extern_name}"


def write_native_module(module, tables):
    includes = ['#include "script/bindings/frame/BindingFrame.h"']
    value_includes = sorted({tables.values[v][1] for v in tables.values if tables.values[v][1]})
    includes += [f'#include "{path}"' for path in value_includes + module.includes]
    lines = [
        f"// Generated from {os.path.basename(module.path)} by tools/bindings/generate_bindings.py: do not edit.",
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
    lines.append(f"extern const BindingRegistrationTable k{module.name}BindingTable;")
    lines.append(f"const BindingRegistrationTable k{module.name}BindingTable = {{bindings_{module.name}::kNames, "
                 f"bindings_{module.name}::kEntries}};")
    lines.append("")
    lines.append(f"void Register{module.name}Bindings() {{ RegisterBindingTable(k{module.name}BindingTable); }}")
    lines.append("")
    lines.append("}  // namespace orrery")
    return "\n".join(lines) + "\n"


def write_module_list(modules):
    lines = [
        "// Generated by tools/bindings/generate_bindings.py from the build's list of binding tables: do not edit.",
        '#include "script/bindings/frame/BindingFrame.h"',
        "",
        "namespace orrery {",
        "",
    ]
    lines += [f"void Register{m.name}Bindings();" for m in modules]
    lines += [f"extern const BindingRegistrationTable k{m.name}BindingTable;" for m in modules]
    lines += ["", "const BindingModule kCoreBindingModules[] = {"]
    lines += [f'    {{"{m.name}", &Register{m.name}Bindings, &k{m.name}BindingTable}},' for m in modules]
    if not modules:
        lines.append("    {nullptr, nullptr, nullptr},")
    lines += ["};", f"const size_t kCoreBindingModuleCount = {len(modules)};", "", "}  // namespace orrery"]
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
