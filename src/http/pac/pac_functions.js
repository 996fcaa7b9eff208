// The standard functions a proxy auto-configuration script may call. dnsResolve and myIpAddress
// come from the evaluator itself.
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host === hostdom || hostdom.lastIndexOf(host + '.', 0) === 0;
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function convert_addr(ipchars) {
  var b = String(ipchars).split('.');
  return (((b[0] & 0xff) << 24) | ((b[1] & 0xff) << 16) | ((b[2] & 0xff) << 8) | (b[3] & 0xff)) >>> 0;
}
function isInNet(ipaddr, pattern, maskstr) {
  var ip = /^\d+\.\d+\.\d+\.\d+$/.test(ipaddr) ? ipaddr : dnsResolve(ipaddr);
  if (!ip) return false;
  var m = convert_addr(maskstr);
  return ((convert_addr(ip) & m) >>> 0) === ((convert_addr(pattern) & m) >>> 0);
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
function __pacArgs(args) {
  var list = Array.prototype.slice.call(args), gmt = false;
  if (list.length && String(list[list.length - 1]).toUpperCase() === 'GMT') { gmt = true; list.pop(); }
  return { list: list, now: new Date(), gmt: gmt };
}
function __inRange(value, from, to) { return from <= to ? value >= from && value <= to : value >= from || value <= to; }
function weekdayRange() {
  var a = __pacArgs(arguments), days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
  var today = a.gmt ? a.now.getUTCDay() : a.now.getDay();
  var from = days.indexOf(String(a.list[0]).toUpperCase());
  var to = a.list.length > 1 ? days.indexOf(String(a.list[1]).toUpperCase()) : from;
  if (from < 0 || to < 0) return false;
  return __inRange(today, from, to);
}
function timeRange() {
  var a = __pacArgs(arguments), l = a.list.map(Number), n = l.length;
  var now = a.gmt ? a.now.getUTCHours() * 3600 + a.now.getUTCMinutes() * 60 + a.now.getUTCSeconds()
                  : a.now.getHours() * 3600 + a.now.getMinutes() * 60 + a.now.getSeconds();
  if (n === 1) return Math.floor(now / 3600) === l[0];
  if (n === 2) return __inRange(Math.floor(now / 3600), l[0], l[1] - 1 < l[0] ? l[1] : l[1] - 1) || Math.floor(now / 3600) === l[0];
  if (n === 4) return __inRange(now, l[0] * 3600 + l[1] * 60, l[2] * 3600 + l[3] * 60);
  if (n === 6) return __inRange(now, l[0] * 3600 + l[1] * 60 + l[2], l[3] * 3600 + l[4] * 60 + l[5]);
  return false;
}
function dateRange() {
  var a = __pacArgs(arguments), months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
  var d = a.gmt ? a.now.getUTCDate() : a.now.getDate(), mo = a.gmt ? a.now.getUTCMonth() : a.now.getMonth();
  var y = a.gmt ? a.now.getUTCFullYear() : a.now.getFullYear();
  function kind(v) {
    var m = months.indexOf(String(v).toUpperCase());
    if (m >= 0) return { k: 'm', v: m };
    v = Number(v);
    return v > 31 ? { k: 'y', v: v } : { k: 'd', v: v };
  }
  function key(parts) {
    var out = { y: y, m: mo, d: d };
    for (var i = 0; i < parts.length; i++) out[parts[i].k] = parts[i].v;
    var has = {}; for (i = 0; i < parts.length; i++) has[parts[i].k] = true;
    return (has.y ? out.y : 0) * 10000 + (has.m || has.y ? out.m : 0) * 100 + out.d * (has.d ? 1 : 0);
  }
  var p = a.list.map(kind), n = p.length;
  if (n === 1) return p[0].v === (p[0].k === 'd' ? d : p[0].k === 'm' ? mo : y);
  if (n !== 2 && n !== 4 && n !== 6) return false;
  var from = p.slice(0, n / 2), to = p.slice(n / 2), cur = [];
  for (var i = 0; i < from.length; i++) cur.push({ k: from[i].k, v: from[i].k === 'd' ? d : from[i].k === 'm' ? mo : y });
  return __inRange(key(cur), key(from), key(to));
}
