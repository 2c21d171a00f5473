/*
 * Holds, as JavaScript text, the code that puts a world-driven Date and Math.random into an
 * engine's global object. Context evaluates it once per engine, after the prelude, and calls the
 * resulting function with the clock object and the global object. The clock is asked anew at each
 * use, so one set-up serves as the world's time moves on.
 */
#include "scenetime.h"

namespace pavonix::script {

// The original Date methods are captured before they are replaced: parse() needs the machine's
// true offset, which the new getTimezoneOffset() hides. On a machine one hour ahead of UTC, a
// zoneless 12:00 is first read as 11:00 UTC; the offset is -60 minutes, so subtracting it gives
// 12:00 UTC. SceneDate returns a real Date object and shares the original prototype, so methods
// and instanceof work as before; a subclass's prototype is put onto the new object. The test t !==
// t finds invalid dates, on which toISOString() would throw.
extern const char kSceneTime[] = R"JS(
(function (bridge, global) {
  'use strict';
  var RealDate = global.Date;
  var proto = RealDate.prototype;
  var utcParts = ['FullYear', 'Month', 'Date', 'Day', 'Hours', 'Minutes', 'Seconds', 'Milliseconds'];
  var localOffset = proto.getTimezoneOffset;
  var utcString = proto.toUTCString;
  var isoString = proto.toISOString;
  var valueOf = proto.valueOf;

  // A text without a zone reads as UTC (the language reads it in the machine's zone),
  // except the forms that already are UTC.
  var zoned = /(?:Z|[+-]\d\d:?\d\d|\b(?:GMT|UTC|UT)\b[^]*)$/i;
  function parse(text) {
    var s = String(text).trim();
    var t = RealDate.parse(s);
    if (t !== t || zoned.test(s) || /^[+-]?\d{4,6}(?:-\d\d(?:-\d\d)?)?$/.test(s)) return t;
    return t - localOffset.call(new RealDate(t)) * 60000;
  }

  function SceneDate(year, month) {
    if (!(this instanceof SceneDate)) return utcString.call(new RealDate(bridge.sceneMilliseconds()));
    var d;
    if (arguments.length === 0) d = new RealDate(bridge.sceneMilliseconds());
    else if (arguments.length === 1)
      d = new RealDate(typeof year === 'string' ? parse(year)
                       : year instanceof RealDate ? valueOf.call(year) : year);
    else d = new RealDate(RealDate.UTC.apply(null, arguments));
    if (Object.getPrototypeOf(this) !== proto) Object.setPrototypeOf(d, Object.getPrototypeOf(this));
    return d;
  }
  SceneDate.prototype = proto;
  Object.defineProperty(proto, 'constructor', { value: SceneDate, writable: true, configurable: true });
  SceneDate.now = function () { return bridge.sceneMilliseconds(); };
  SceneDate.parse = parse;
  SceneDate.UTC = RealDate.UTC;

  // The machine's zone is never seen: local time is UTC.
  utcParts.forEach(function (part) {
    var get = proto['getUTC' + part];
    Object.defineProperty(proto, 'get' + part, { value: get, writable: true, configurable: true });
    var set = proto['setUTC' + part];
    if (set) Object.defineProperty(proto, 'set' + part, { value: set, writable: true, configurable: true });
  });
  function define(name, f) { Object.defineProperty(proto, name, { value: f, writable: true, configurable: true }); }
  define('getTimezoneOffset', function () { return valueOf.call(this) === valueOf.call(this) ? 0 : NaN; });
  if (proto.getYear) define('getYear', function () { return this.getUTCFullYear() - 1900; });
  function text(d, from, to) {
    var t = valueOf.call(d);
    return t !== t ? 'Invalid Date' : isoString.call(d).slice(from, to);
  }
  define('toString', function () { return valueOf.call(this) !== valueOf.call(this) ? 'Invalid Date' : utcString.call(this); });
  define('toLocaleString', function () { return text(this, 0, 10) + ' ' + text(this, 11, 19); });
  define('toDateString', function () { return text(this, 0, 10); });
  define('toLocaleDateString', function () { return text(this, 0, 10); });
  define('toTimeString', function () { return text(this, 11, 19) + ' GMT+0000'; });
  define('toLocaleTimeString', function () { return text(this, 11, 19); });
  Object.defineProperty(global, 'Date', { value: SceneDate, writable: true, configurable: true });

  var random = function random() { return bridge.random(); };
  Object.defineProperty(global.Math, 'random', { value: random, writable: true, configurable: true });
})
)JS";

}  // namespace pavonix::script
