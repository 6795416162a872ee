// Builds a mixed URL corpus, runs url_bench on it and Node's URL on the same corpus in this
// process, and prints the medians of several rounds side by side.
// Usage: node compare.js <url_bench> [rounds]
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const bench = process.argv[2];
const rounds = Number(process.argv[3] || 7);

let seed = 7;
function rand() {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x80000000;
}
const pick = (a) => a[Math.floor(rand() * a.length)];
const hosts = ['example.com', 'www.zorvi.app', 'api.github.com', 'cdn.example.org', '127.0.0.1',
  '[::1]', '192.168.1.20', 'sub.domain.co.uk', 'xn--bcher-kva.de', 'bücher.de', 'localhost'];
const paths = ['/', '/index.html', '/app/dashboard', '/api/v1/items/42', '/a/b/../c/./d',
  '/static/js/main.3f9a.js', '/search', '/path%20with%20escapes', '/ünïcode/päth', '/a b/c'];
const queries = ['', '', '?q=hello+world', '?page=2&sort=desc', '?utm_source=x&utm_medium=y',
  '?path=/app/a+b'];
const frags = ['', '', '#top', '#section-2'];
const corpus = [];
for (let i = 0; i < 2000; ++i) {
  const r = rand();
  if (r < 0.6) {
    const port = rand() < 0.1 ? ':8080' : '';
    corpus.push([`${pick(['https', 'http', 'HTTPS', 'wss'])}://${pick(hosts)}${port}` +
      `${pick(paths)}${pick(queries)}${pick(frags)}`, null]);
  } else if (r < 0.8) {
    corpus.push([`${pick(['../', './', '', '/'])}${pick(paths).slice(1)}${pick(queries)}`,
      'https://www.zorvi.app/app/x/y']);
  } else if (r < 0.9) {
    corpus.push([pick(['mailto:someone@example.com', 'tel:+1-555-0100', 'about:blank',
      'data:text/plain,hello', 'zorvi://open?path=/app/settings', 'file:///C:/Users/x/a.txt',
      'blob:https://www.zorvi.app/5d2c']), null]);
  } else {
    corpus.push([`  https://${pick(hosts)}\\a\\b\t${pick(paths)}  `, null]);
  }
}
const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'url-bench-')), 'corpus.txt');
fs.writeFileSync(file, corpus.map(([i, b]) => (b ? `${i}\t${b}` : i)).join('\n') + '\n');

const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

const ours = execFileSync(bench, [file, String(rounds)], { encoding: 'utf8' })
  .trim().split('\n').map(Number);

// Node: bases parsed once outside the timed loop, as for url_bench.
const inputs = corpus.map(([i]) => i);
const bases = corpus.map(([, b]) => (b ? new URL(b) : undefined));
const nodeRates = [];
let sink = 0;
for (let r = -1; r < rounds; ++r) {
  const start = process.hrtime.bigint();
  let parsed = 0;
  while (Number(process.hrtime.bigint() - start) < 300e6) {
    for (let i = 0; i < inputs.length; ++i) {
      try {
        sink += new URL(inputs[i], bases[i]).href.length;
      } catch (e) {
        sink += 1;
      }
    }
    parsed += inputs.length;
  }
  const secs = Number(process.hrtime.bigint() - start) / 1e9;
  if (r >= 0) nodeRates.push(parsed / secs);
}
if (!process.env.KEEP_CORPUS) fs.rmSync(path.dirname(file), { recursive: true, force: true });
else console.log(file);

const fmt = (x) => (x / 1e6).toFixed(2).padStart(8);
console.log(`corpus: ${corpus.length} URLs (absolute, relative with base, opaque, messy); ` +
  `${rounds} rounds of >= 300 ms each, medians`);
console.log('                      M URLs/s');
console.log(`fw::url::parse       ${fmt(median(ours))}`);
console.log(`Node ${process.version} URL ${fmt(median(nodeRates))}`);
console.log(`ratio (ours / Node)  ${(median(ours) / median(nodeRates)).toFixed(2).padStart(8)}`);
if (sink < 0) console.log(sink);
