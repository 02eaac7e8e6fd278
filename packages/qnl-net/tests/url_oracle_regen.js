#!/usr/bin/env node
// Regenerates data/url_expected.jsonl from data/url_corpus.jsonl with Node's own URL and
// URLSearchParams, the reference that the URL tests compare against.
//
//   node packages/qnl-net/tests/url_oracle_regen.js
//
// Corpus lines: ["url", input] or ["url", input, base], ["form", input], ["set", url, setter,
// value]; "#" starts a comment.
// Expected lines, in corpus order:
//   ["url", input, base|null, true, href, protocol, username, password, host, hostname, port,
//    pathname, search, hash] for a URL that parses, ["url", input, base|null, false] otherwise;
//   ["form", input, [[name, value], ...], serialised];
//   ["set", url, setter, value, href after the setter].
'use strict';
const fs = require('fs');
const path = require('path');

const data = path.join(__dirname, 'data');
const lines = fs.readFileSync(path.join(data, 'url_corpus.jsonl'), 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (line.trim() === '' || line.startsWith('#')) continue;
  const entry = JSON.parse(line);
  if (entry[0] === 'url') {
    const input = entry[1];
    const base = entry.length > 2 ? entry[2] : null;
    let u = null;
    try {
      u = base === null ? new URL(input) : new URL(input, base);
    } catch (e) {
      u = null;
    }
    if (u === null) {
      out.push(['url', input, base, false]);
    } else {
      out.push(['url', input, base, true, u.href, u.protocol, u.username, u.password, u.host,
                u.hostname, u.port, u.pathname, u.search, u.hash]);
    }
  } else if (entry[0] === 'form') {
    const params = new URLSearchParams(entry[1]);
    out.push(['form', entry[1], [...params], params.toString()]);
  } else if (entry[0] === 'set') {
    const u = new URL(entry[1]);
    u[entry[2]] = entry[3];
    out.push(['set', entry[1], entry[2], entry[3], u.href]);
  } else {
    throw new Error('unknown corpus entry: ' + line);
  }
}
// JSON.stringify escapes lone surrogates and control characters, so each case stays on one line.
fs.writeFileSync(path.join(data, 'url_expected.jsonl'), out.map((e) => JSON.stringify(e)).join('\n') + '\n');
console.log(`wrote ${out.length} cases`);
