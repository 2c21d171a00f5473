#!/usr/bin/env python3
"""Generates the node types' field bases from nodes.txt (the build runs it).

    gen_nodes.py NODES_TXT OUT_DIR [--list]

Writes into OUT_DIR:
  include/pavonix/vrml/node_kinds.h     NodeKind (built-in types in name order, then Proto)
  include/pavonix/vrml/fields/<c>.h     per component: class <Type>Fields with the typed
                                        members and declaration indices of each type
  src/node_types.cpp                    each type's NodeType, the table in NodeKind order,
                                        and the node categories (what a node field takes)
--list prints the generated files' paths (relative to OUT_DIR), one a line, and writes
nothing. A file whose text is unchanged is not rewritten, so nothing rebuilds for it.
"""
import os
import re
import sys


class TableError(Exception):
    pass


ACCESS = {'field': 'Field', 'exposedField': 'ExposedField', 'eventIn': 'EventIn',
          'eventOut': 'EventOut'}
TYPES = {'SFBool', 'SFColor', 'SFFloat', 'SFImage', 'SFInt32', 'SFNode', 'SFRotation',
         'SFString', 'SFTime', 'SFVec2f', 'SFVec3f', 'MFColor', 'MFFloat', 'MFInt32', 'MFNode',
         'MFRotation', 'MFString', 'MFTime', 'MFVec2f', 'MFVec3f'}
IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


NODE_TYPES = {'SFNode', 'MFNode'}


def read_table(path):
    """Returns (bases, categories, components): bases maps a base class to the members
    it holds; categories is a list of (name, description) in file order; components is
    a list of (name, [node]) in file order; a node is a dict."""
    bases = {}
    categories = []
    components = []
    names = set()
    node = None
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for number, raw in enumerate(lines, 1):
        where = f'{path}:{number}'
        if not raw.strip() or raw.startswith('#'):
            continue
        if raw.startswith(' '):
            if node is None:
                raise TableError(f'{where}: a declaration outside a node type')
            parts = raw.split(None, 3)
            if len(parts) < 3:
                raise TableError(f'{where}: expected "access type name [default]"')
            access, ftype, fname = parts[0], parts[1], parts[2]
            default = parts[3].strip() if len(parts) > 3 else None
            takes = None
            if ftype in NODE_TYPES and default is not None:
                words = default.split()
                if len(words) > 2:
                    raise TableError(f'{where}: expected "{access} {ftype} {fname} default [category]"')
                default = words[0]
                if len(words) == 2:
                    takes = words[1]
                    if access == 'eventIn':
                        raise TableError(f'{where}: an eventIn takes no category')
                    if not any(c == takes for c, _ in categories):
                        raise TableError(f'{where}: category "{takes}" has no "category" line')
            if access not in ACCESS:
                raise TableError(f'{where}: unknown access "{access}" (field, exposedField, '
                                 'eventIn or eventOut)')
            if ftype not in TYPES:
                raise TableError(f'{where}: unknown field type "{ftype}"')
            if not IDENT.match(fname):
                raise TableError(f'{where}: "{fname}" is no name')
            if any(d[2] == fname for d in node['decls']):
                raise TableError(f'{where}: {node["name"]} declares "{fname}" twice')
            node['decls'].append((access, ftype, fname, default))
            if takes:
                node['takes'].append((fname, takes))
            continue
        words = raw.split()
        if words[0] == 'base':
            if len(words) < 2 or not IDENT.match(words[1]):
                raise TableError(f'{where}: expected "base Class member..."')
            bases[words[1]] = set(words[2:])
            node = None
        elif words[0] == 'category':
            if len(words) < 3 or not IDENT.match(words[1]):
                raise TableError(f'{where}: expected "category name description"')
            if any(c == words[1] for c, _ in categories):
                raise TableError(f'{where}: category "{words[1]}" appears twice')
            if len(categories) == 32:
                raise TableError(f'{where}: more than 32 categories')
            categories.append((words[1], raw.split(None, 2)[2].strip()))
            node = None
        elif words[0] == 'component':
            name = raw.split('#', 1)[0].split()
            if len(name) != 2 or not IDENT.match(name[1]):
                raise TableError(f'{where}: expected "component name"')
            if any(c == name[1] for c, _ in components):
                raise TableError(f'{where}: component "{name[1]}" appears twice')
            components.append((name[1], []))
            node = None
        else:
            m = re.match(r'^(\w+)\s*:\s*(\w+)((?:\s+\w+)*)\s*$', raw)
            if not m:
                raise TableError(f'{where}: expected "Type : Base [category...]"')
            if not components:
                raise TableError(f'{where}: node type {m.group(1)} before any "component" line')
            if m.group(2) not in bases:
                raise TableError(f'{where}: base class {m.group(2)} has no "base" line')
            if m.group(1) in names:
                raise TableError(f'{where}: node type {m.group(1)} appears twice')
            names.add(m.group(1))
            member_of = m.group(3).split()
            for c in member_of:
                if not any(c == known for known, _ in categories):
                    raise TableError(f'{where}: category "{c}" has no "category" line')
            node = {'name': m.group(1), 'base': m.group(2), 'decls': [], 'categories': member_of,
                    'takes': []}
            components[-1][1].append(node)
    if not names:
        raise TableError(f'{path}: no node types')
    for _, nodes in components:
        for n in nodes:
            declared = {d[2] for d in n['decls']}
            missing = bases[n['base']] - declared
            if missing:
                raise TableError(f'{path}: {n["name"]} lacks {", ".join(sorted(missing))}, '
                                 f'which its base {n["base"]} holds')
    return bases, categories, components


def enum_name(n):
    return 'k' + ''.join(p[:1].upper() + p[1:] for p in n.split('_'))


def cpp_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


HEADER_NOTE = '// Generated from tools/nodes.txt by tools/gen_nodes.py while building: edit the table.'


def kinds_header(all_nodes):
    names = sorted(n['name'] for n in all_nodes)
    out = [HEADER_NOTE,
           '#pragma once',
           '',
           '#include <cstdint>',
           '',
           'namespace pavonix {',
           '',
           '// Built-in node types in name order, then Proto for instances of PROTO/EXTERNPROTO.',
           'enum class NodeKind : std::uint8_t {']
    out += [f'  {n},' for n in names]
    out += ['  Proto,',
            '};',
            f'inline constexpr int kBuiltinNodeTypeCount = {len(names)};',
            '',
            '}  // namespace pavonix',
            '']
    return '\n'.join(out)


def fields_header(component, nodes, bases):
    out = [HEADER_NOTE,
           f'// Field bases of the {component} nodes: a typed member per field, exposedField and',
           '// eventOut (an eventOut member keeps the last value sent) and the index of every',
           f'// declaration. Included by nodes/{component}.h once the base classes are declared.',
           '#pragma once',
           '',
           'namespace pavonix {']
    for n in nodes:
        cls = n['name'] + 'Fields'
        out += ['',
                f'class {cls} : public {n["base"]} {{',
                ' public:',
                f'  static constexpr NodeKind kKind = NodeKind::{n["name"]};',
                '  static const NodeType& staticType();',
                '  enum : int {']
        out += [f'    {enum_name(d[2])} = {i},' for i, d in enumerate(n['decls'])]
        out += ['  };']
        for access, ftype, fname, _ in n['decls']:
            if access == 'eventIn' or fname in bases[n['base']]:
                continue
            out.append(f'  {ftype} {fname};')
        out += ['',
                ' protected:',
                f'  {cls}();',
                '};']
    out += ['', '}  // namespace pavonix', '']
    return '\n'.join(out)


def categories_source(categories, all_nodes):
    index = {c: i for i, (c, _) in enumerate(categories)}
    by_name = sorted(all_nodes, key=lambda n: n['name'])
    out = ['',
           'std::span<const internal::NodeCategory> internal::NodeCategories() {',
           '  static const NodeCategory table[] = {']
    out += [f'      {{{cpp_string(c)}, {cpp_string(d)}}},' for c, d in categories]
    if not categories:
        out += ['      {"", ""},']
    out += ['  };',
            f'  return std::span<const NodeCategory>(table, {len(categories)});',
            '}',
            '',
            'std::uint32_t internal::CategoriesOf(NodeKind kind) {',
            '  static const std::uint32_t table[] = {']
    for n in by_name:
        bits = sum(1 << index[c] for c in n['categories'])
        out.append(f'      0x{bits:x}u,  // {n["name"]}')
    out += ['  };',
            '  auto i = static_cast<std::size_t>(kind);',
            '  return i < std::size(table) ? table[i] : 0;',
            '}',
            '',
            'int internal::FieldCategory(NodeKind kind, std::string_view field) {',
            '  struct Entry {',
            '    NodeKind kind;',
            '    std::string_view field;',
            '    int category;',
            '  };',
            '  static constexpr Entry table[] = {']
    entries = [(n['name'], f, index[c]) for n in by_name for f, c in n['takes']]
    out += [f'      {{NodeKind::{k}, {cpp_string(f)}, {i}}},' for k, f, i in entries]
    if not entries:
        out += ['      {NodeKind::Proto, "", -1},']
    out += ['  };',
            '  for (const Entry& e : table)',
            '    if (e.kind == kind && e.field == field) return e.category;',
            '  return -1;',
            '}']
    return out


def types_source(components, all_nodes, categories):
    out = [HEADER_NOTE,
           '#include <cstdint>',
           '#include <iterator>',
           '#include <span>',
           '#include <string_view>',
           '',
           '#include "node_internal.h"',
           '#include "pavonix/vrml/nodes.h"',
           '',
           'namespace pavonix {']
    for _, nodes in components:
        for n in nodes:
            cls = n['name'] + 'Fields'
            node_cls = n['name'] + 'Node'
            out += ['',
                    f'const NodeType& {cls}::staticType() {{',
                    '  static const NodeType type = [] {',
                    f'    NodeType t("{n["name"]}", NodeKind::{n["name"]},',
                    f'               [](const NodeType&) -> NodePtr {{ return std::make_shared<{node_cls}>(); }});']
            for access, ftype, fname, default in n['decls']:
                if access == 'eventIn':
                    member = 'nullptr'
                else:
                    member = f'[](Node& n) -> void* {{ return &static_cast<{cls}&>(n).{fname}; }}'
                out.append(f'    internal::Declare(t, "{fname}", FieldAccess::{ACCESS[access]}, '
                           f'FieldType::{ftype}, {cpp_string(default or "")}, {member});')
            out += ['    return t;',
                    '  }();',
                    '  return type;',
                    '}',
                    f'{cls}::{cls}() : {n["base"]}(staticType()) {{ initDefaults(); }}']
    out += ['',
            'const NodeType* const* internal::BuiltinTypeTable() {',
            '  static const NodeType* const table[] = {']
    out += [f'      &{name}Fields::staticType(),' for name in sorted(n['name'] for n in all_nodes)]
    out += ['  };',
            '  static_assert(sizeof table / sizeof table[0] == kBuiltinNodeTypeCount);',
            '  return table;',
            '}']
    out += categories_source(categories, all_nodes)
    out += ['',
            '}  // namespace pavonix',
            '']
    return '\n'.join(out)


def outputs(components):
    files = ['include/pavonix/vrml/node_kinds.h']
    files += [f'include/pavonix/vrml/fields/{c}.h' for c, _ in components]
    files += ['src/node_types.cpp']
    return files


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != '--list'):
        sys.stderr.write('usage: gen_nodes.py NODES_TXT OUT_DIR [--list]\n')
        return 2
    table, out_dir = argv[1], argv[2]
    try:
        bases, categories, components = read_table(table)
    except (OSError, TableError) as e:
        sys.stderr.write(f'error: {e}\n')
        return 1
    if len(argv) == 4:
        print('\n'.join(outputs(components)))
        return 0
    all_nodes = [n for _, nodes in components for n in nodes]
    texts = [kinds_header(all_nodes)]
    texts += [fields_header(c, nodes, bases) for c, nodes in components]
    texts += [types_source(components, all_nodes, categories)]
    for rel, text in zip(outputs(components), texts):
        write_if_changed(os.path.join(out_dir, rel), text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
