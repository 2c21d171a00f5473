// The binding's JavaScript half: the field objects, VrmlMatrix, Browser and the slots
// holding a script's fields and eventOuts (see prelude.h). The build compiles this
// file into the script library as kPrelude.
//
// Run once per engine with the global object G and the limits: it puts the limits on
// the built-ins that allocate in one step and returns the function that sets up one
// script. That function is called with the script's native bridge B (kept inside its
// closure, never visible to scripts); it makes the script's scope S (holding the
// script's own field objects, Browser, fields and eventOuts and the names it assigns
// without declaring them, in front of the names all scripts see: see scopeBase) and
// returns the private interface the engine uses for that script.
(function (G, LIMITS) {
  'use strict';
  var T = { SFBool: 0, SFColor: 1, SFFloat: 2, SFImage: 3, SFInt32: 4, SFNode: 5, SFRotation: 6,
            SFString: 7, SFTime: 8, SFVec2f: 9, SFVec3f: 10, MFColor: 11, MFFloat: 12,
            MFInt32: 13, MFNode: 14, MFRotation: 15, MFString: 16, MFTime: 17, MFVec2f: 18,
            MFVec3f: 19 };
  var maxElements = LIMITS[0], maxString = LIMITS[1];
  // Taken before any script runs: a script that replaces them changes nothing here.
  var create = Object.create, defineProperty = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor, hasOwn = Object.prototype.hasOwnProperty;

  function def(o, name, v) {
    defineProperty(o, name, { value: v, writable: true, enumerable: false, configurable: true });
  }
  function fixed(o, name, v) {
    defineProperty(o, name, { value: v, writable: false, enumerable: false, configurable: false });
  }
  function num(v, d) { return v === undefined ? d : Number(v); }
  function need(v, C, what) {
    if (!(v instanceof C)) throw new TypeError(what + ': argument must be ' + C.name);
    return v;
  }
  function indexed(P, names) {
    names.forEach(function (n, i) {
      defineProperty(P, i, {
        get: function () { return this[n]; },
        set: function (v) { this[n] = Number(v); },
        enumerable: false, configurable: true
      });
    });
  }
  function numText(n) { return String(Number(n)); }
  function quote(s) { return '"' + String(s).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"'; }
  function checkLength(n) {
    if (n > maxElements) throw new RangeError('more than ' + maxElements + ' values');
  }
  function strCheck(n) {
    if (n > maxString) throw new RangeError('a string longer than ' + maxString + ' characters');
  }

  // --- limits on the built-ins that allocate in one step ------------------------------
  (function () {
    var fill = Array.prototype.fill, repeat = String.prototype.repeat;
    var padStart = String.prototype.padStart, padEnd = String.prototype.padEnd;
    var join = Array.prototype.join, from = Array.from;
    def(Array.prototype, 'fill', function () { checkLength(Number(this.length)); return fill.apply(this, arguments); });
    def(Array.prototype, 'join', function () { checkLength(Number(this.length)); return join.apply(this, arguments); });
    def(Array, 'from', function (src) {
      if (src !== null && src !== undefined) checkLength(Number(Object(src).length) || 0);
      return from.apply(this, arguments);
    });
    def(String.prototype, 'repeat', function (n) { strCheck(String(this).length * Number(n)); return repeat.call(this, n); });
    def(String.prototype, 'padStart', function (n) { strCheck(Number(n)); return padStart.apply(this, arguments); });
    def(String.prototype, 'padEnd', function (n) { strCheck(Number(n)); return padEnd.apply(this, arguments); });
  })();

  // The end of every script's scope chain, shared by the scripts of this engine: the
  // global object's names as they are once the binding has set them up (copied, so a
  // script that reaches the global object and changes a name there changes it for no
  // other script), then, for scripts in sloppy mode, a catch-all for every other name.
  // An assignment to a name that is nowhere creates it in the scope of the script that
  // made it; reading one is a ReferenceError (typeof gives "undefined"). Names created
  // on the global object later (this.x in a function called on its own) are read from
  // there.
  var bases = [null, null];
  function scopeBase(strict) {
    var k = strict ? 1 : 0;
    if (bases[k] !== null) return bases[k];
    var rest = strict ? null : new Proxy(create(null), {
      has: function (t, key) { return typeof key !== 'symbol'; },
      get: function (t, key) {
        if (typeof key === 'symbol') return undefined;
        if (hasOwn.call(G, key)) return G[key];
        throw new ReferenceError(String(key) + ' is not defined');
      },
      set: function (t, key, v, r) {
        defineProperty(r, key, { value: v, writable: true, enumerable: true, configurable: true });
        return true;
      }
    });
    var base = create(rest);
    [G, Object.prototype].forEach(function (o) {
      Object.getOwnPropertyNames(o).forEach(function (name) {
        if (name !== '__proto__' && !hasOwn.call(base, name)) defineProperty(base, name, describe(o, name));
      });
    });
    bases[k] = base;
    return base;
  }
  // Names a script's code gets as variables of its own (see shared below): writable
  // values under plain names; of the global object's, those scripts read most often.
  var plainName = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
  var globalNames = ['Math', 'Number', 'String', 'Array', 'Object', 'Boolean', 'Date', 'JSON',
                     'parseInt', 'parseFloat', 'isNaN', 'isFinite'];
  function sharable(o, name) {
    if (!plainName.test(name) || name === 'eval' || name === 'arguments') return false;
    var d = describe(o, name);
    return d !== undefined && 'value' in d && d.writable === true;
  }

  function errorRecord(e) {
    if (e instanceof Error) {
      // The line in the script: the first frame outside this binding.
      var line = Number(e.lineNumber) | 0;
      if (typeof e.stack === 'string') {
        var frames = e.stack.split('\n');
        for (var k = 0; k < frames.length; k++) {
          if (frames[k].indexOf('pavonix:prelude') >= 0) continue;
          var m = /:(\d+)$/.exec(frames[k]);
          if (m) { line = Number(m[1]); break; }
        }
      }
      return [String(e.name) + ': ' + String(e.message), line, String(e.fileName || '')];
    }
    var text;
    try { text = String(e); } catch (x) { text = typeof e; }
    return ['uncaught exception: ' + text, 0, ''];
  }

  return function (B, strict) {
  var base = scopeBase(strict), S = create(base);

  // --- SFVec2f -------------------------------------------------------------------------
  function SFVec2f(x, y) {
    if (!(this instanceof SFVec2f)) return new SFVec2f(x, y);
    this.x = num(x, 0); this.y = num(y, 0);
  }
  indexed(SFVec2f.prototype, ['x', 'y']);
  var V2 = SFVec2f.prototype;
  def(V2, 'add', function (v) { need(v, SFVec2f, 'SFVec2f.add'); return new SFVec2f(this.x + v.x, this.y + v.y); });
  def(V2, 'subtract', function (v) { need(v, SFVec2f, 'SFVec2f.subtract'); return new SFVec2f(this.x - v.x, this.y - v.y); });
  def(V2, 'multiply', function (n) { n = Number(n); return new SFVec2f(this.x * n, this.y * n); });
  def(V2, 'divide', function (n) { n = Number(n); return new SFVec2f(this.x / n, this.y / n); });
  def(V2, 'dot', function (v) { need(v, SFVec2f, 'SFVec2f.dot'); return this.x * v.x + this.y * v.y; });
  def(V2, 'length', function () { return Math.sqrt(this.x * this.x + this.y * this.y); });
  def(V2, 'negate', function () { return new SFVec2f(-this.x, -this.y); });
  def(V2, 'normalize', function () {
    var l = this.length();
    return l > 0 ? new SFVec2f(this.x / l, this.y / l) : new SFVec2f(0, 0);
  });
  def(V2, 'toString', function () { return numText(this.x) + ' ' + numText(this.y); });

  // --- SFVec3f -------------------------------------------------------------------------
  function SFVec3f(x, y, z) {
    if (!(this instanceof SFVec3f)) return new SFVec3f(x, y, z);
    this.x = num(x, 0); this.y = num(y, 0); this.z = num(z, 0);
  }
  indexed(SFVec3f.prototype, ['x', 'y', 'z']);
  var V3 = SFVec3f.prototype;
  def(V3, 'add', function (v) { need(v, SFVec3f, 'SFVec3f.add'); return new SFVec3f(this.x + v.x, this.y + v.y, this.z + v.z); });
  def(V3, 'subtract', function (v) { need(v, SFVec3f, 'SFVec3f.subtract'); return new SFVec3f(this.x - v.x, this.y - v.y, this.z - v.z); });
  def(V3, 'multiply', function (n) { n = Number(n); return new SFVec3f(this.x * n, this.y * n, this.z * n); });
  def(V3, 'divide', function (n) { n = Number(n); return new SFVec3f(this.x / n, this.y / n, this.z / n); });
  def(V3, 'dot', function (v) { need(v, SFVec3f, 'SFVec3f.dot'); return this.x * v.x + this.y * v.y + this.z * v.z; });
  def(V3, 'cross', function (v) {
    need(v, SFVec3f, 'SFVec3f.cross');
    return new SFVec3f(this.y * v.z - this.z * v.y, this.z * v.x - this.x * v.z, this.x * v.y - this.y * v.x);
  });
  def(V3, 'length', function () { return Math.sqrt(this.x * this.x + this.y * this.y + this.z * this.z); });
  def(V3, 'negate', function () { return new SFVec3f(-this.x, -this.y, -this.z); });
  def(V3, 'normalize', function () {
    var l = this.length();
    return l > 0 ? new SFVec3f(this.x / l, this.y / l, this.z / l) : new SFVec3f(0, 0, 0);
  });
  def(V3, 'toString', function () { return numText(this.x) + ' ' + numText(this.y) + ' ' + numText(this.z); });

  // --- SFColor -------------------------------------------------------------------------
  function clamp01(v) { v = Number(v); return v < 0 ? 0 : (v > 1 ? 1 : v); }
  function SFColor(r, g, b) {
    if (!(this instanceof SFColor)) return new SFColor(r, g, b);
    this.r = num(r, 0); this.g = num(g, 0); this.b = num(b, 0);
  }
  indexed(SFColor.prototype, ['r', 'g', 'b']);
  var C3 = SFColor.prototype;
  // Hue in degrees [0, 360), saturation and value in [0, 1].
  def(C3, 'setHSV', function (h, s, v) {
    h = Number(h); s = clamp01(s); v = clamp01(v);
    h = ((h % 360) + 360) % 360;
    if (s === 0) { this.r = this.g = this.b = v; return; }
    var sector = Math.floor(h / 60), f = h / 60 - sector;
    var p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    var rgb = [[v, t, p], [q, v, p], [p, v, t], [p, q, v], [t, p, v], [v, p, q]][sector % 6];
    this.r = rgb[0]; this.g = rgb[1]; this.b = rgb[2];
  });
  def(C3, 'getHSV', function () {
    var r = Number(this.r), g = Number(this.g), b = Number(this.b);
    var max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min, h = 0;
    if (d > 0) {
      if (max === r) h = 60 * (((g - b) / d) % 6);
      else if (max === g) h = 60 * ((b - r) / d + 2);
      else h = 60 * ((r - g) / d + 4);
      if (h < 0) h += 360;
    }
    return [h, max > 0 ? d / max : 0, max];
  });
  def(C3, 'toString', function () { return numText(this.r) + ' ' + numText(this.g) + ' ' + numText(this.b); });

  // --- SFRotation ----------------------------------------------------------------------
  // Unit quaternion [x, y, z, w] of a rotation; identity for a zero axis.
  function quat(r) {
    var x = Number(r.x), y = Number(r.y), z = Number(r.z), l = Math.sqrt(x * x + y * y + z * z);
    if (!(l > 0)) return [0, 0, 0, 1];
    var s = Math.sin(Number(r.angle) / 2) / l;
    return [x * s, y * s, z * s, Math.cos(Number(r.angle) / 2)];
  }
  function fromQuat(q) {
    var l = Math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(l > 0)) return new SFRotation(0, 0, 1, 0);
    var x = q[0] / l, y = q[1] / l, z = q[2] / l, w = q[3] / l;
    if (w > 1) w = 1; else if (w < -1) w = -1;
    var s = Math.sqrt(1 - w * w);
    if (s < 1e-12) return new SFRotation(0, 0, 1, 0);
    return new SFRotation(x / s, y / s, z / s, 2 * Math.acos(w));
  }
  // Hamilton product a*b: the rotation b followed by a.
  function qmul(a, b) {
    return [a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]];
  }
  function rotate(q, v) {
    var p = qmul(qmul(q, [v.x, v.y, v.z, 0]), [-q[0], -q[1], -q[2], q[3]]);
    return new SFVec3f(p[0], p[1], p[2]);
  }
  function SFRotation(a, b, c, d) {
    if (!(this instanceof SFRotation)) return new SFRotation(a, b, c, d);
    if (a instanceof SFVec3f && b instanceof SFVec3f) {
      // The rotation that turns direction a into direction b.
      var la = a.length(), lb = b.length();
      var axis = a.cross(b), s = axis.length();
      var cosang = la > 0 && lb > 0 ? a.dot(b) / (la * lb) : 1;
      if (cosang > 1) cosang = 1; else if (cosang < -1) cosang = -1;
      if (s > 1e-12 * la * lb) {
        axis = axis.divide(s);
        this.x = axis.x; this.y = axis.y; this.z = axis.z; this.angle = Math.acos(cosang);
      } else if (cosang < 0) {
        // Opposite directions: half a turn about any axis perpendicular to a.
        var p = a.cross(new SFVec3f(1, 0, 0));
        if (p.length() < 1e-6 * la) p = a.cross(new SFVec3f(0, 1, 0));
        p = p.normalize();
        this.x = p.x; this.y = p.y; this.z = p.z; this.angle = Math.PI;
      } else {
        this.x = 0; this.y = 0; this.z = 1; this.angle = 0;
      }
    } else if (a instanceof SFVec3f) {
      this.x = a.x; this.y = a.y; this.z = a.z; this.angle = num(b, 0);
    } else {
      this.x = num(a, 0); this.y = num(b, 0); this.z = num(c, 1); this.angle = num(d, 0);
    }
  }
  indexed(SFRotation.prototype, ['x', 'y', 'z', 'angle']);
  var R = SFRotation.prototype;
  def(R, 'getAxis', function () { return new SFVec3f(this.x, this.y, this.z); });
  def(R, 'setAxis', function (v) {
    need(v, SFVec3f, 'SFRotation.setAxis');
    this.x = v.x; this.y = v.y; this.z = v.z;
  });
  def(R, 'inverse', function () { return new SFRotation(this.x, this.y, this.z, -this.angle); });
  // this * rot: the rotation rot followed by this one.
  def(R, 'multiply', function (r) {
    need(r, SFRotation, 'SFRotation.multiply');
    return fromQuat(qmul(quat(this), quat(r)));
  });
  def(R, 'multVec', function (v) { need(v, SFVec3f, 'SFRotation.multVec'); return rotate(quat(this), v); });
  def(R, 'slerp', function (dest, t) {
    need(dest, SFRotation, 'SFRotation.slerp');
    t = Number(t);
    var a = quat(this), b = quat(dest);
    var cosom = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (cosom < 0) { cosom = -cosom; b = [-b[0], -b[1], -b[2], -b[3]]; }
    var k0, k1;
    if (1 - cosom > 1e-6) {
      var om = Math.acos(cosom), sinom = Math.sin(om);
      k0 = Math.sin((1 - t) * om) / sinom; k1 = Math.sin(t * om) / sinom;
    } else {
      k0 = 1 - t; k1 = t;
    }
    return fromQuat([k0 * a[0] + k1 * b[0], k0 * a[1] + k1 * b[1], k0 * a[2] + k1 * b[2], k0 * a[3] + k1 * b[3]]);
  });
  def(R, 'toString', function () {
    return numText(this.x) + ' ' + numText(this.y) + ' ' + numText(this.z) + ' ' + numText(this.angle);
  });

  // --- MF objects ----------------------------------------------------------------------
  // An MF object is an array whose prototype is its type's: length and [] as arrays
  // have them; elements beyond those set read as undefined and are sent as the type's
  // initial value.
  var mfCtors = [];
  function makeMF(name, t, elem, text) {
    var C = function () {
      checkLength(arguments.length);
      var a = [];
      for (var i = 0; i < arguments.length; i++) a.push(elem(arguments[i], name));
      Object.setPrototypeOf(a, C.prototype);
      return a;
    };
    Object.defineProperty(C, 'name', { value: name });
    C.prototype = Object.create(Array.prototype);
    def(C.prototype, 'constructor', C);
    def(C.prototype, 'toString', function () {
      var parts = [];
      for (var i = 0; i < this.length; i++) parts.push(this[i] === undefined ? '' : text(this[i]));
      return '[' + parts.join(', ') + ']';
    });
    Object.defineProperty(C, Symbol.species, { value: Array });
    mfCtors[t] = C;
    S[name] = C;
    return C;
  }
  function eNum(v) { return Number(v); }
  function eInt(v) { return Number(v) | 0; }
  function eStr(v) {
    var s = String(v);
    if (s.length > maxString) throw new RangeError('a string longer than ' + maxString + ' characters');
    return s;
  }
  function eObj(C) {
    return function (v, name) {
      if (!(v instanceof C)) throw new TypeError(name + ': elements must be ' + C.name);
      return v;
    };
  }
  function eNode(v, name) {
    if (v === null || v === undefined) return null;
    if (!(v instanceof SFNode)) throw new TypeError(name + ': elements must be SFNode');
    return v;
  }

  var MFColor = makeMF('MFColor', T.MFColor, eObj(SFColor), String);
  var MFFloat = makeMF('MFFloat', T.MFFloat, eNum, numText);
  var MFInt32 = makeMF('MFInt32', T.MFInt32, eInt, numText);
  var MFNode = makeMF('MFNode', T.MFNode, eNode, String);
  var MFRotation = makeMF('MFRotation', T.MFRotation, eObj(SFRotation), String);
  var MFString = makeMF('MFString', T.MFString, eStr, quote);
  var MFTime = makeMF('MFTime', T.MFTime, eNum, numText);
  var MFVec2f = makeMF('MFVec2f', T.MFVec2f, eObj(SFVec2f), String);
  var MFVec3f = makeMF('MFVec3f', T.MFVec3f, eObj(SFVec3f), String);

  // --- SFImage -------------------------------------------------------------------------
  function SFImage(x, y, comp, array) {
    if (!(this instanceof SFImage)) return new SFImage(x, y, comp, array);
    this.x = num(x, 0) | 0; this.y = num(y, 0) | 0; this.comp = num(comp, 0) | 0;
    var a = new MFInt32();
    if (array !== undefined && array !== null) {
      checkLength(array.length);
      for (var i = 0; i < array.length; i++) a.push(Number(array[i]) | 0);
    }
    this.array = a;
  }
  def(SFImage.prototype, 'toString', function () {
    var parts = [this.x, this.y, this.comp];
    for (var i = 0; i < this.array.length; i++) parts.push('0x' + ((Number(this.array[i]) >>> 0).toString(16)).toUpperCase());
    return parts.join(' ');
  });

  // --- SFNode --------------------------------------------------------------------------
  var protos = {};      // node type id -> prototype with the type's fields and events
  var wrappers = [];    // handle -> the one SFNode object for that node
  function SFNode(vrml) {
    if (vrml instanceof SFNode) return vrml;
    var nodes = B.createVrmlFromString(String(vrml));
    if (!nodes || nodes.length < 1) throw new TypeError('SFNode: the text defines no node');
    return nodeObject(nodes[0], nodes[1]);
  }
  def(SFNode.prototype, 'toString', function () { return B.nodeText(this.__h); });
  function nodeProto(h, tid) {
    var P = protos[tid];
    if (P) return P;
    P = Object.create(SFNode.prototype);
    // [name, access, type, index, ...]; access 0 field, 1 exposedField, 2 eventIn, 3 eventOut
    var d = B.describe(h);
    function getter(i) { return function () { return B.get(this.__h, i); }; }
    function setter(i, t) { return function (v) { B.send(this.__h, i, coerce(t, v)); }; }
    function add(name, get, set) {
      if (Object.prototype.hasOwnProperty.call(P, name)) return;
      Object.defineProperty(P, name, { get: get, set: set, enumerable: true, configurable: true });
    }
    for (var k = 0; k + 3 < d.length; k += 4) {
      var name = d[k], access = d[k + 1], t = d[k + 2], i = d[k + 3];
      if (access === 1) {
        add(name, getter(i), setter(i, t));
        add('set_' + name, undefined, setter(i, t));
        add(name + '_changed', getter(i), undefined);
      } else if (access === 2) {
        add(name, undefined, setter(i, t));
      } else if (access === 3) {
        add(name, getter(i), undefined);
      }
    }
    protos[tid] = P;
    return P;
  }
  function nodeObject(h, tid) {
    var w = wrappers[h];
    if (w) return w;
    w = Object.create(nodeProto(h, tid));
    fixed(w, '__h', h);
    wrappers[h] = w;
    return w;
  }
  function nodeList(list) {
    var a = new MFNode();
    for (var k = 0; k + 1 < list.length; k += 2) a.push(nodeObject(list[k], list[k + 1]));
    return a;
  }

  // --- VrmlMatrix ----------------------------------------------------------------------
  // Rows m[0]..m[3] of four numbers; points are row vectors (p' = p M), so the
  // translation is in the fourth row.
  function VrmlMatrix() {
    if (!(this instanceof VrmlMatrix)) {
      var o = Object.create(VrmlMatrix.prototype);
      VrmlMatrix.apply(o, arguments);
      return o;
    }
    var a = arguments;
    for (var r = 0; r < 4; r++) {
      var row = [];
      for (var c = 0; c < 4; c++) row.push(a.length >= 16 ? Number(a[r * 4 + c]) : (r === c ? 1 : 0));
      this[r] = row;
    }
  }
  var M = VrmlMatrix.prototype;
  function mget(m) { var o = []; for (var r = 0; r < 4; r++) for (var c = 0; c < 4; c++) o.push(Number(m[r][c])); return o; }
  function mnew(a) { var m = Object.create(M); for (var r = 0; r < 4; r++) m[r] = a.slice(r * 4, r * 4 + 4); return m; }
  function mmul(a, b) {
    var o = [];
    for (var r = 0; r < 4; r++)
      for (var c = 0; c < 4; c++) {
        var s = 0;
        for (var k = 0; k < 4; k++) s += a[r * 4 + k] * b[k * 4 + c];
        o.push(s);
      }
    return o;
  }
  // Row-vector matrix of a rotation.
  function mrot(rot) {
    var q = rot ? quat(rot) : [0, 0, 0, 1], x = q[0], y = q[1], z = q[2], w = q[3];
    return [1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
            2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
            2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
            0, 0, 0, 1];
  }
  function mtrans(v) { return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, v ? v.x : 0, v ? v.y : 0, v ? v.z : 0, 1]; }
  function mscale(v) { return [v ? v.x : 1, 0, 0, 0, 0, v ? v.y : 1, 0, 0, 0, 0, v ? v.z : 1, 0, 0, 0, 0, 1]; }
  function minv(m) {
    var inv = [], a = m;
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    var det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det === 0 || !isFinite(det)) return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    for (var i = 0; i < 16; i++) inv[i] /= det;
    return inv;
  }
  // Rotation of an orthonormal row-vector 3x3 matrix.
  function rotOf(m) {
    // The row-vector matrix is the transpose of the column-vector one.
    var m00 = m[0], m01 = m[4], m02 = m[8], m10 = m[1], m11 = m[5], m12 = m[9], m20 = m[2], m21 = m[6], m22 = m[10];
    var tr = m00 + m11 + m22, q;
    if (tr > 0) {
      var s = Math.sqrt(tr + 1) * 2;
      q = [(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s];
    } else if (m00 > m11 && m00 > m22) {
      var s1 = Math.sqrt(1 + m00 - m11 - m22) * 2;
      q = [0.25 * s1, (m01 + m10) / s1, (m02 + m20) / s1, (m21 - m12) / s1];
    } else if (m11 > m22) {
      var s2 = Math.sqrt(1 + m11 - m00 - m22) * 2;
      q = [(m01 + m10) / s2, 0.25 * s2, (m12 + m21) / s2, (m02 - m20) / s2];
    } else {
      var s3 = Math.sqrt(1 + m22 - m00 - m11) * 2;
      q = [(m02 + m20) / s3, (m12 + m21) / s3, 0.25 * s3, (m10 - m01) / s3];
    }
    return fromQuat(q);
  }
  def(M, 'setTransform', function (translation, rotation, scale, scaleOrientation, center) {
    // p' = p * (-C) * (-SR) * S * SR * R * C * T
    var m = mtrans(center ? center.negate() : null);
    if (scaleOrientation) m = mmul(m, mrot(scaleOrientation.inverse()));
    m = mmul(m, mscale(scale));
    if (scaleOrientation) m = mmul(m, mrot(scaleOrientation));
    m = mmul(m, mrot(rotation));
    m = mmul(m, mtrans(center));
    m = mmul(m, mtrans(translation));
    for (var r = 0; r < 4; r++) this[r] = m.slice(r * 4, r * 4 + 4);
  });
  def(M, 'getTransform', function (translation, rotation, scale) {
    var m = mget(this);
    if (translation instanceof SFVec3f) { translation.x = m[12]; translation.y = m[13]; translation.z = m[14]; }
    var rows = [new SFVec3f(m[0], m[1], m[2]), new SFVec3f(m[4], m[5], m[6]), new SFVec3f(m[8], m[9], m[10])];
    var s = [rows[0].length(), rows[1].length(), rows[2].length()];
    var det = rows[0].dot(rows[1].cross(rows[2]));
    if (det < 0) s = [-s[0], -s[1], -s[2]];
    if (scale instanceof SFVec3f) { scale.x = s[0]; scale.y = s[1]; scale.z = s[2]; }
    if (rotation instanceof SFRotation) {
      var n = [];
      for (var i = 0; i < 3; i++) {
        var d = s[i] !== 0 ? s[i] : 1;
        n.push(rows[i].x / d, rows[i].y / d, rows[i].z / d, 0);
      }
      n.push(0, 0, 0, 1);
      var rr = rotOf(n);
      rotation.x = rr.x; rotation.y = rr.y; rotation.z = rr.z; rotation.angle = rr.angle;
    }
  });
  def(M, 'inverse', function () { return mnew(minv(mget(this))); });
  def(M, 'transpose', function () {
    var m = mget(this), o = [];
    for (var r = 0; r < 4; r++) for (var c = 0; c < 4; c++) o.push(m[c * 4 + r]);
    return mnew(o);
  });
  def(M, 'multLeft', function (o) { need(o, VrmlMatrix, 'VrmlMatrix.multLeft'); return mnew(mmul(mget(o), mget(this))); });
  def(M, 'multRight', function (o) { need(o, VrmlMatrix, 'VrmlMatrix.multRight'); return mnew(mmul(mget(this), mget(o))); });
  def(M, 'multVecMatrix', function (v) {
    need(v, SFVec3f, 'VrmlMatrix.multVecMatrix');
    var m = mget(this), x = v.x, y = v.y, z = v.z;
    var w = x * m[3] + y * m[7] + z * m[11] + m[15];
    if (w === 0) w = 1;
    return new SFVec3f((x * m[0] + y * m[4] + z * m[8] + m[12]) / w, (x * m[1] + y * m[5] + z * m[9] + m[13]) / w,
                       (x * m[2] + y * m[6] + z * m[10] + m[14]) / w);
  });
  def(M, 'multMatrixVec', function (v) {
    need(v, SFVec3f, 'VrmlMatrix.multMatrixVec');
    var m = mget(this), x = v.x, y = v.y, z = v.z;
    var w = m[12] * x + m[13] * y + m[14] * z + m[15];
    if (w === 0) w = 1;
    return new SFVec3f((m[0] * x + m[1] * y + m[2] * z + m[3]) / w, (m[4] * x + m[5] * y + m[6] * z + m[7]) / w,
                       (m[8] * x + m[9] * y + m[10] * z + m[11]) / w);
  });
  def(M, 'toString', function () {
    var m = mget(this), rows = [];
    for (var r = 0; r < 4; r++) rows.push(m.slice(r * 4, r * 4 + 4).map(numText).join(' '));
    return rows.join('\n');
  });

  // --- conversion of assigned values to a field's type -------------------------------
  function copySF(t, v) {
    switch (t) {
      case T.SFColor: return new SFColor(v.r, v.g, v.b);
      case T.SFVec2f: return new SFVec2f(v.x, v.y);
      case T.SFVec3f: return new SFVec3f(v.x, v.y, v.z);
      case T.SFRotation: return new SFRotation(v.x, v.y, v.z, v.angle);
      case T.SFImage: return new SFImage(v.x, v.y, v.comp, v.array);
    }
    return v;
  }
  var sfCtor = [null, SFColor, null, SFImage, null, SFNode, SFRotation, null, null, SFVec2f, SFVec3f];
  var typeNames = Object.keys(T);
  // The value v as type t, copying objects (a field holds a value of its own).
  function coerce(t, v) {
    switch (t) {
      case T.SFBool: return Boolean(v);
      case T.SFInt32: return Number(v) | 0;
      case T.SFFloat: case T.SFTime: return Number(v);
      case T.SFString: return eStr(v);
      case T.SFNode:
        if (v === null || v === undefined) return null;
        if (!(v instanceof SFNode)) throw new TypeError('an SFNode value must be an SFNode object or null');
        return v;
    }
    if (t < T.MFColor) {
      var C = sfCtor[t];
      if (v instanceof C) return copySF(t, v);
      if (Array.isArray(v) && (t !== T.SFImage)) {
        // A plain array of components.
        var o = Object.create(C.prototype);
        C.apply(o, v);
        return o;
      }
      throw new TypeError('a ' + typeNames[t] + ' value must be an ' + typeNames[t] + ' object');
    }
    var MC = mfCtors[t], et = t - T.MFColor, elemType = [T.SFColor, T.SFFloat, T.SFInt32, T.SFNode,
      T.SFRotation, T.SFString, T.SFTime, T.SFVec2f, T.SFVec3f][et];
    var out = new MC();
    if (v === null || v === undefined) return out;
    if (Array.isArray(v)) {
      checkLength(v.length);
      for (var i = 0; i < v.length; i++) {
        var e = v[i];
        if (e === undefined) { out.length = i + 1; continue; }
        if (elemType === T.SFNode && e === null) continue;
        out[i] = coerce(elemType, e);
      }
      return out;
    }
    out.push(coerce(elemType, v));
    return out;
  }

  // --- the script's fields and eventOuts as globals ------------------------------------
  var slots = [];
  var touched = [];   // eventOut slots assigned (2) or read (1) in the running call
  var touchedList = [];
  function touch(i, how) {
    if (!touched[i]) touchedList.push(i);
    if (!(touched[i] >= how)) touched[i] = how;
  }

  // --- Browser -------------------------------------------------------------------------
  var Browser = {};
  def(Browser, 'getName', function () { return B.getName(); });
  def(Browser, 'getVersion', function () { return B.getVersion(); });
  def(Browser, 'getCurrentSpeed', function () { return B.getCurrentSpeed(); });
  def(Browser, 'getCurrentFrameRate', function () { return B.getCurrentFrameRate(); });
  def(Browser, 'getWorldURL', function () { return B.getWorldURL(); });
  def(Browser, 'replaceWorld', function (nodes) { B.replaceWorld(coerce(T.MFNode, nodes)); });
  def(Browser, 'createVrmlFromString', function (s) { return nodeList(B.createVrmlFromString(String(s))); });
  def(Browser, 'createVrmlFromURL', function (url, node, event) {
    B.createVrmlFromURL(coerce(T.MFString, url), coerce(T.SFNode, node), String(event));
  });
  def(Browser, 'addRoute', function (from, out, to, inn) {
    B.addRoute(coerce(T.SFNode, from), String(out), coerce(T.SFNode, to), String(inn));
  });
  def(Browser, 'deleteRoute', function (from, out, to, inn) {
    B.deleteRoute(coerce(T.SFNode, from), String(out), coerce(T.SFNode, to), String(inn));
  });
  def(Browser, 'loadURL', function (url, parameter) {
    B.loadURL(coerce(T.MFString, url), coerce(T.MFString, parameter));
  });
  def(Browser, 'setDescription', function (s) { B.setDescription(String(s)); });
  // Not part of the standard binding, but widely used by scripts: text to the console.
  def(Browser, 'print', function () { B.print(Array.prototype.join.call(arguments, ' ')); });

  S.SFColor = SFColor; S.SFImage = SFImage; S.SFNode = SFNode; S.SFRotation = SFRotation;
  S.SFVec2f = SFVec2f; S.SFVec3f = SFVec3f; S.VrmlMatrix = VrmlMatrix;
  fixed(S, 'Browser', Browser);
  def(S, 'print', Browser.print);

  // --- the engine's side ---------------------------------------------------------------
  var lookup = null;  // the script's own names, from inside its code (see state.cpp)
  // The script's function for an event or for initialize, eventsProcessed and
  // shutdown (k: its index in the compiled lookup, or -1): its top-level declarations
  // first, then names in its scope.
  function handler(n, k) {
    var f = lookup !== null && k >= 0 ? lookup(k) : undefined;
    if (f === undefined && (hasOwn.call(S, n) || hasOwn.call(base, n) || hasOwn.call(G, n))) f = S[n];
    return typeof f === 'function' ? f : null;
  }
  return {
    scope: S,
    sf: sfCtor,
    mf: function (t, a) { Object.setPrototypeOf(a, mfCtors[t].prototype); return a; },
    node: nodeObject,
    nodes: nodeList,
    image: function (x, y, c, a) { var i = new SFImage(x, y, c); i.array = this.mf(T.MFInt32, a); return i; },
    defineSlot: function (name, i, t, isOut, initial) {
      slots[i] = initial;
      defineProperty(S, name, {
        get: isOut ? function () { touch(i, 1); return slots[i]; } : function () { return slots[i]; },
        set: isOut ? function (v) { slots[i] = coerce(t, v); touch(i, 2); } : function (v) { slots[i] = coerce(t, v); },
        enumerable: true, configurable: false
      });
    },
    // Runs the script's top level: f is the function its compiled code returned,
    // called with what gives its name lookup back. An error record, or null. What it
    // sent is collected by the next invoke.
    top: function (f) {
      var err = null;
      try {
        f.call(S, function (l) { if (lookup === null && typeof l === 'function') lookup = l; });
      } catch (e) {
        err = errorRecord(e);
      }
      return err;
    },
    // Calls the script's function named n (k as for handler; with two arguments unless
    // argc is 0) and
    // collects what it sent. Every answer also says whether the script has an
    // eventsProcessed function after the call (ep): 2 (ep) or 0 (no ep) when the script
    // has no function n; true or false (ep) when it ran and touched no eventOut; else
    // [error record or null, ep, then slot, assigned (2) or read (1), value for each
    // touched eventOut]. An empty name calls nothing and only clears what the last call
    // left.
    invoke: function (n, k, argc, a, b) {
      var err = null;
      try {
        if (n !== '') {
          var f = handler(n, k);
          if (f === null) return handler('eventsProcessed', 1) !== null ? 2 : 0;
          if (argc === 0) f.call(S); else f.call(S, a, b);
        }
      } catch (e) {
        err = errorRecord(e);
      }
      var ep = false;
      try {
        ep = handler('eventsProcessed', 1) !== null;
      } catch (e) {
        ep = true;
      }
      if (err === null && touchedList.length === 0) return ep;
      var out = [err, ep];
      for (var k = 0; k < touchedList.length; k++) {
        var i = touchedList[k];
        out.push(i, touched[i], slots[i]);
        touched[i] = 0;
      }
      touchedList.length = 0;
      return out;
    },
    // The names the script's code gets as variables of an enclosing function (looked
    // up without going through its scope): its field objects, print and the global
    // object's most read values, unless one of its fields or eventOuts has the name.
    // Call once its fields and eventOuts are defined.
    shared: function () {
      var names = Object.getOwnPropertyNames(S).filter(function (n) { return sharable(S, n); });
      for (var k = 0; k < globalNames.length; k++)
        if (!hasOwn.call(S, globalNames[k]) && sharable(base, globalNames[k])) names.push(globalNames[k]);
      return names;
    },
    // Whether the script's scope has a name of its own (a field or an eventOut).
    owns: function (n) { return hasOwn.call(S, n); },
    // Calls f (the script's compiled code) with the values of the first `count` names,
    // the others undefined.
    enter: function (f, names, count) {
      var values = [];
      for (var k = 0; k < names.length; k++) values.push(k < count ? S[names[k]] : undefined);
      return f.apply(S, values);
    },
    errorRecord: errorRecord,
    coerce: coerce
  };
  };
})
