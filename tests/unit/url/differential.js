#!/usr/bin/env node
// Differential check of our URL parser (through url_probe) against Node's URL: a table of tricky
// inputs plus a seeded batch of generated ones. Every difference fails the run, except where
// Node 20 itself departs from the current URL Standard:
//  - Node 20 does not percent-encode "^" in paths (the Standard does since 2024); a result that
//    differs only by "%5E" versus "^" is skipped.
//  - Node 20 resolves some relative references (those with a backslash, e.g. "\\/#") against a
//    base with an opaque path ("mailto:x", "about:blank"); the Standard fails every reference
//    but a lone fragment there ("i" against "sc:sd" is a failure in the web-platform data).
//  - Node 20 drops the empty segment that ".." leaves in a non-special path: "mailto:/.." and
//    "sc://h/.." give "mailto:" and "sc://h" where the Standard's path state keeps "/".
//  - Node 20 keeps a first file path segment such as "h:443" against "..", as though it were a
//    drive letter; the Standard keeps only exactly two code points ("C:").
//  - Node 20 keeps a space before "?" or "#" in an opaque path as " "; the current Standard
//    writes "%20" (the same change as in the web-platform data's README).
// Usage: differential.js <url_probe> [count] [seed]
'use strict';
const { spawnSync } = require('child_process');

const probe = process.argv[2];
const count = Number(process.argv[3] || 4000);
let seed = Number(process.argv[4] || 20240611) >>> 0;
if (!probe) {
  console.error('usage: differential.js <url_probe> [count] [seed]');
  process.exit(2);
}

function rand() { // mulberry32
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (a) => a[Math.floor(rand() * a.length)];
const maybe = (p, f) => (rand() < p ? f() : '');
const times = (n, f) => Array.from({ length: n }, f).join('');

const tricky = [
  ['http://example.com/a/./b/../c'], ['HTTP://EXAMPLE.COM:80/'], ['https://a.b:443/'],
  ['http://[::ffff:192.168.0.1]/'], ['http://[1:0:0:2::3:0]/'], ['http://0x7f.0.0.1/'],
  ['http://2130706433/'], ['http://0300.0250.0.1/'], ['http://1.2.3.4.5/'], ['http://4294967296/'],
  ['http://Bücher.de/'], ['http://faß.de/'], ['http://☃.net/'], ['http://xn--n3h.net/'],
  ['http://ＧＯ.com/'], ['http://a。b/'], ['http://%41.com/'], ['http://a%2Eb/'],
  ['http://user:pa:ss@host/'], ['http://@host/'], ['http://a@b@c/'], ['http://:@host/'],
  ['http:\\\\host\\a\\b'], ['foo:\\\\host\\a'], ['http:/host'], ['http:host', 'http://base/x'],
  ['file:c:\\x\\y'], ['file:///C|/x'], ['file://localhost/x'], ['file:/../x'], ['..', 'file:///C:/a'],
  ['/x', 'file:///C:/a/b'], ['//host/x', 'file:///C:/a'], ['file://h/C:/x/../../..'],
  ['web+demo:/.//not-a-host/'], ['web+demo://h/..//x'], ['sc://ñ.com/'], ['sc://a b/'],
  ['mailto:a b?c d#e f'], ['javascript:alert(1) '], ['data:text/html,<b>x</b>'],
  ['about:blank'], ['blob:https://a.com/uuid'], ['blob:ftp://a.com/x'],
  ['  \t http://h/\na\rb\t  '], ['http://h/%2e%2E/x'], ['http://h/a/%2e'], ['http://h/?a=b c#d e'],
  ["http://h/?'"], ["sc://h/?'"], ['http://h/#`'], ['http://h/{}|'], ['?x', 'http://h/a?b#c'],
  ['#x', 'mailto:x'], ['x', 'mailto:x'], ['', 'http://h/a?b#c'], ['//x', 'sc://h/a'],
  ['http://h:65535/'], ['http://h:65536/'], ['http://h:0/'], ['http://h:00080/'],
  ['ws://h:80/'], ['wss://h:443/'], ['ftp://h:21/'], ['zorvi://open?path=/app/a+b'],
  ['ZORVI://open?path=/app'], ['http://[::1]:8080/x'], ['http://[::1/'], ['http://[::1]x/'],
  ['non-spec:/a/../..//b'], ['http://h/\u00e9\u{1F600}'], ['http://h/#\u00e9'], ['http://h/?\u00e9'],
  ["//\u0430'.", 'https://x/'], ["https://xn--'-7sb./"], ['https://xn--abc-/'], ['https://xn--/'],
  ['https://xn---abc/'], ['https://xn--a/'], ['https://XN--BCHER-KVA.de/'], ['https://xn--1ug/'],
  ['https://\uff58\uff4e--n3h/'], ["https://\uff58\uff4e--'-7sb/"], ['https://-\u00e9/'],
  ['https://ab--\u00e9/'], ['https://\uff0d\u00e9/'], ['https://a\uff0b-\u00e9/'],
  ['https://xn--ab---epa/'], ['https://xn--a-yoc/'], ['https://xn--xn--abc-/'],
];

const schemes = ['http', 'https', 'ws', 'wss', 'ftp', 'file', 'HTTP', 'HtTpS', 'foo', 'web+x',
  'mailto', 'data', 'about', 'blob', 'zorvi', 'a1.b-c'];
const hosts = ['example.com', 'EXAMPLE.COM', 'a.b.c', 'localhost', '127.0.0.1', '0x7f.1',
  '0177.1', '1.2.3', '4294967295', '256.1.1.1', '1.2.3.4.', '[::1]', '[::]', '[1:2::3]',
  '[::ffff:1.2.3.4]', '[fe80::1%25eth0]', '[1:2:3:4:5:6:7:8]', 'bücher.de', 'MÜNCHEN.de',
  '例え.jp', 'xn--bcher-kva.de', 'faß.de', 'a%2eb', '%41%42', 'h%20x', 'a_b', 'a..b', '', ' ',
  'user@h', 'u:p@h', '@h', 'h:80', 'h:443', 'h:8080', 'h:', 'h:x', 'ñ', 'x y', 'a<b', '%zz'];
const segments = ['a', 'b', '.', '..', '%2e', '%2E%2e', '.%2e', 'C:', 'c|', '', ' ', 'a b',
  'é', '😀', '%41', '%', '^', '`', '{x}', '"', '<>', '\\', '\t', '\n', '\u0001', '\u007f', '#',
  '?', '@', ':', ';', '=', '[', ']', '|', '~', '\u00a0', '\ufeff'];
const bases = [null, null, 'http://base.example/a/b?q#f', 'https://u:p@h:8443/x/',
  'file:///C:/dir/file', 'file://host/share/x', 'sc://h/a/b', 'mailto:x', 'about:blank',
  'http://[::1]/p'];

function generate() {
  let s = maybe(0.1, () => pick([' ', '\t', '\u0000', '\u001f']));
  if (rand() < 0.8) {
    s += pick(schemes) + ':';
    s += pick(['//', '//', '/', '', '\\\\', '///', '/\\']);
    if (rand() < 0.85) s += pick(hosts);
  } else {
    s += pick(['/', '//', '', '../', './', '?', '#', '\\']) + maybe(0.3, () => pick(hosts));
  }
  const n = Math.floor(rand() * 5);
  s += times(n, () => pick(['/', '/', '\\']) + pick(segments));
  s += maybe(0.3, () => '?' + times(Math.floor(rand() * 3), () => pick(segments) + pick(['=', '&', '+'])));
  s += maybe(0.25, () => '#' + times(Math.floor(rand() * 3), () => pick(segments)));
  s += maybe(0.1, () => pick([' ', '\t', '\u0000', '\r\n']));
  return [s, pick(bases)];
}

const cases = tricky.map(([i, b]) => [i, b || null]);
for (let k = 0; k < count; ++k) cases.push(generate());

function nodeResult(input, base) {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    const o = {};
    for (const k of ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname',
      'port', 'pathname', 'search', 'hash']) o[k] = u[k];
    return o;
  } catch (e) {
    return { failure: true };
  }
}

const lines = cases.map(([i, b]) => JSON.stringify(i) + (b === null ? '' : '\t' + JSON.stringify(b)));
const run = spawnSync(probe, [], { input: lines.join('\n') + '\n', maxBuffer: 1 << 30 });
if (run.status !== 0) {
  console.error('url_probe failed', run.status, String(run.stderr));
  process.exit(1);
}
const ours = String(run.stdout).trimEnd().split('\n').map((l) => JSON.parse(l));
if (ours.length !== cases.length) {
  console.error(`url_probe answered ${ours.length} lines for ${cases.length} cases`);
  process.exit(1);
}

const canonical = (o) => JSON.stringify(Object.keys(o).sort().map((k) => [k, o[k]]));
const caret = (o) => canonical(o).replace(/%5E/g, '^');
function opaqueBase(base) {
  if (base === null) return false;
  try {
    const b = new URL(base);
    return !b.host && !b.pathname.startsWith('/');
  } catch (e) {
    return false;
  }
}
function nodeDeviation(input, base, mine, theirs) {
  if (!mine.failure && !theirs.failure && caret(mine) === caret(theirs)) return 'caret';
  if (mine.failure && !theirs.failure && opaqueBase(base)) return 'opaque base';
  const special = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'].includes(mine.protocol);
  if (!mine.failure && !theirs.failure && !special && mine.pathname === '/' &&
      theirs.pathname === '' && canonical({ ...mine, href: '', pathname: '' }) ===
        canonical({ ...theirs, href: '', pathname: '' })) {
    return 'dot-dot root';
  }
  if (!mine.failure && !theirs.failure && !special &&
      canonical(mine).replace(/%20([?#"])/g, ' $1') === canonical(theirs)) {
    return 'opaque path space';
  }
  if (!mine.failure && !theirs.failure && mine.protocol === 'file:' &&
      /(^|[\/\\])[A-Za-z][:|][^\/\\?#]/.test(theirs.pathname) && /\.\.|%2e/i.test(input)) {
    return 'drive-like segment';
  }
  return null;
}
const skipped = {};
let differences = 0;
cases.forEach(([input, base], k) => {
  const theirs = nodeResult(input, base);
  const mine = ours[k];
  if (canonical(theirs) === canonical(mine)) return;
  const deviation = nodeDeviation(input, base, mine, theirs);
  if (deviation) {
    skipped[deviation] = (skipped[deviation] || 0) + 1;
    return;
  }
  ++differences;
  if (differences <= 40) {
    console.log('input', JSON.stringify(input), 'base', JSON.stringify(base));
    console.log('  node', JSON.stringify(theirs));
    console.log('  ours', JSON.stringify(mine));
  }
});
console.log(`${cases.length} cases, ${differences} differences, skipped as Node deviations:`,
  JSON.stringify(skipped));
process.exit(differences === 0 ? 0 : 1);
