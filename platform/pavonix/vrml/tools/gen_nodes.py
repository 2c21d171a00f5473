#!/usr/bin/env python3
"""Generates nodes_gen.h (classes with typed members) and nodes_gen.cpp (interfaces)
from nodes.txt. Run from this folder: python3 gen_nodes.py"""
import os, re

HERE = os.path.dirname(os.path.abspath(__file__))
INC = os.path.join(HERE, '..', 'include', 'pavonix', 'vrml', 'nodes_gen.h')
SRC = os.path.join(HERE, '..', 'src', 'nodes_gen.cpp')

BASE_MEMBERS = {
    'GroupingNode': {'children', 'bboxCenter', 'bboxSize'},
    'InterpolatorNode': {'key'},
    'BindableNode': {'isBound'},
    'TimeDependentNode': set(),
    'Node': set(),
}
# Hand-written behaviour declared in the generated classes.
EXTRAS = {
    'Transform': ['// Local-to-parent matrix: T * C * R * SR * S * -SR * -C.',
                  'Mat4 matrix() const;'],
    'Billboard': ['// Rotation that turns the local Z axis towards the viewer, given the viewer\'s',
                  '// position and up direction in this node\'s coordinate system.',
                  'SFRotation rotationFor(const SFVec3f& viewer, const SFVec3f& viewerUp) const;'],
    'LOD': ['// Index into level for a viewer at this position (local coordinates); -1 when',
            '// level is empty. Also remembered as activeLevel.',
            'int levelFor(const SFVec3f& viewer) const;',
            'mutable int activeLevel = 0;'],
    'Switch': ['// The chosen child, or null (whichChoice out of range).',
               'Node* chosen() const;'],
    'Inline': ['// The loaded world\'s root nodes (empty until loaded, or after a failure).',
               'MFNode children;',
               'enum class LoadState { None, Loading, Loaded, Failed };',
               'LoadState loadState = LoadState::None;',
               'std::string loadedUrl;',
               'void attached() override;',
               'void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'TimeSensor': ['void tick(double now) override;',
                   'void processEvent(int index, const FieldValue& value, double timestamp) override;',
                   'void initialize(double timestamp) override;',
                   'bool active = false;',
                   'private:',
                   'double activatedAt_ = 0, lastCycle_ = 0;',
                   'double lastTick_ = 0;',
                   'bool ticked_ = false;',
                   'void activate(double now);',
                   'void deactivate(double now, double stopAt);',
                   'public:'],
    'AudioClip': ['void tick(double now) override;',
                  'void processEvent(int index, const FieldValue& value, double timestamp) override;',
                  '// Joining a world (and every new url) fetches the file through the loader',
                  '// and reads its length from the container (mediaprobe.h).',
                  'void attached() override;',
                  '// The media\'s length in seconds (sends duration_changed when it changes);',
                  '// -1 while unknown or unreadable. Without it a clip plays until stopTime.',
                  'void setDuration(double seconds);',
                  'double duration = -1;',
                  '// Counts the file requests, so that only the latest one sets the duration.',
                  'unsigned durationRequest = 0;',
                  '// Position in the media at time now, in seconds from its beginning (for the',
                  '// frame or sample to show); 0 when not active.',
                  'double mediaTime(double now) const;',
                  'double activeSince = 0;'],
    'MovieTexture': ['void tick(double now) override;',
                  'void processEvent(int index, const FieldValue& value, double timestamp) override;',
                  '// Joining a world (and every new url) fetches the file through the loader',
                  '// and reads its length from the container (mediaprobe.h).',
                  'void attached() override;',
                  '// The media\'s length in seconds (sends duration_changed when it changes);',
                  '// -1 while unknown or unreadable. Without it a clip plays until stopTime.',
                  'void setDuration(double seconds);',
                  'double duration = -1;',
                  '// Counts the file requests, so that only the latest one sets the duration.',
                  'unsigned durationRequest = 0;',
                  '// Position in the media at time now, in seconds from its beginning (for the',
                  '// frame or sample to show); 0 when not active.',
                  'double mediaTime(double now) const;',
                  'double activeSince = 0;'],
    'Script': ['// Adds a declaration of the script\'s own interface (field, eventIn, eventOut);',
               '// returns its index, or -1 when the name is taken (*conflict names the clash).',
               'int addDeclaration(FieldDecl d, std::string* conflict = nullptr);',
               '// Sends one of the script\'s eventOuts at the world\'s current time (for the',
               '// script engine); false when the index is no eventOut or a loop suppressed it.',
               'bool sendEventOut(int index, const FieldValue& value);',
               'bool sendEventOut(std::string_view name, const FieldValue& value);',
               'void processEvent(int index, const FieldValue& value, double timestamp) override;',
               'void initialize(double timestamp) override;',
               'void attached() override;',
               '// Set once the script engine has been told to initialize the script.',
               'bool initialized = false;',
               '// True while the script has received events not yet followed by eventsProcessed.',
               'bool eventsPending = false;',
               '// For the script engine\'s own per-script state.',
               'std::shared_ptr<void> engineData;',
               '// File line where each string of the url field as read begins (empty when',
               '// the value did not come from the file text, e.g. through IS or an event).',
               'std::vector<int> urlLines;',
               'private:',
               'std::unique_ptr<NodeType> ownType_;',
               'public:'],
    'ColorInterpolator': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'CoordinateInterpolator': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'NormalInterpolator': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'OrientationInterpolator': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'PositionInterpolator': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'ScalarInterpolator': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'ElevationGrid': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'Extrusion': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'IndexedFaceSet': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
    'IndexedLineSet': ['void processEvent(int index, const FieldValue& value, double timestamp) override;'],
}
NOT_FINAL = set()

def enum_name(n):
    parts = n.split('_')
    return 'k' + ''.join(p[:1].upper() + p[1:] for p in parts)

nodes = []
cur = None
for line in open(os.path.join(HERE, 'nodes.txt')):
    if not line.strip() or line.startswith('#'):
        continue
    if not line.startswith(' '):
        name, base = [x.strip() for x in line.split(':')]
        cur = {'name': name, 'base': base, 'decls': []}
        nodes.append(cur)
    else:
        parts = line.split(None, 3)
        access, ftype, fname = parts[0], parts[1], parts[2]
        default = parts[3].strip() if len(parts) > 3 else None
        cur['decls'].append((access, ftype, fname, default))

assert len(nodes) == 54, len(nodes)
ACCESS = {'field': 'Field', 'exposedField': 'ExposedField', 'eventIn': 'EventIn', 'eventOut': 'EventOut'}

h = []
h.append('// Generated by tools/gen_nodes.py from tools/nodes.txt: do not edit by hand.')
h.append('// One class per built-in node type, with a typed member per field, exposedField')
h.append('// and eventOut (an eventOut member keeps the last value sent), and the index of')
h.append('// every declaration in the type\'s interface.')
h.append('#pragma once')
h.append('')
h.append('namespace pavonix {')
for n in nodes:
    cls = n['name'] + 'Node'
    final = '' if n['name'] in NOT_FINAL else ' final'
    h.append('')
    h.append(f'class {cls}{final} : public {n["base"]} {{')
    h.append(' public:')
    h.append(f'  static constexpr NodeKind kKind = NodeKind::{n["name"]};')
    h.append('  static const NodeType& staticType();')
    h.append(f'  {cls}();')
    h.append('  enum : int {')
    for i, d in enumerate(n['decls']):
        h.append(f'    {enum_name(d[2])} = {i},')
    h.append('  };')
    for d in n['decls']:
        if d[0] == 'eventIn' or d[2] in BASE_MEMBERS[n['base']]:
            continue
        h.append(f'  {d[1]} {d[2]};')
    for e in EXTRAS.get(n['name'], []):
        h.append(('  ' + e) if not e.endswith(':') else (' ' + e))
    h.append('};')
h.append('')
h.append('}  // namespace pavonix')
open(INC, 'w').write('\n'.join(h) + '\n')

c = []
c.append('// Generated by tools/gen_nodes.py from tools/nodes.txt: do not edit by hand.')
c.append('#include "pavonix/vrml/nodes.h"')
c.append('#include "node_internal.h"')
c.append('')
c.append('namespace pavonix {')
for n in nodes:
    cls = n['name'] + 'Node'
    c.append('')
    c.append(f'const NodeType& {cls}::staticType() {{')
    fac = f'[](const NodeType&) -> NodePtr {{ return std::make_shared<{cls}>(); }}'
    c.append(f'  static const NodeType type = [] {{')
    c.append(f'    NodeType t("{n["name"]}", NodeKind::{n["name"]}, {fac});')
    for d in n['decls']:
        acc = 'nullptr' if d[0] == 'eventIn' else f'[](Node& n) -> void* {{ return &static_cast<{cls}&>(n).{d[2]}; }}'
        dflt = d[3] if d[3] is not None else ''
        dflt = dflt.replace('\\', '\\\\').replace('"', '\\"')
        c.append(f'    internal::Declare(t, "{d[2]}", FieldAccess::{ACCESS[d[0]]}, FieldType::{d[1]}, "{dflt}", {acc});')
    c.append('    return t;')
    c.append('  }();')
    c.append('  return type;')
    c.append('}')
    c.append(f'{cls}::{cls}() : {n["base"]}(staticType()) {{ initDefaults(); }}')
c.append('')
c.append('const NodeType* const* internal::BuiltinTypeTable() {')
c.append('  static const NodeType* const table[] = {')
for n in nodes:
    c.append(f'      &{n["name"]}Node::staticType(),')
c.append('  };')
c.append('  return table;')
c.append('}')
c.append('')
c.append('}  // namespace pavonix')
open(SRC, 'w').write('\n'.join(c) + '\n')
