// Runs the script of a result page the way a browser would, for the sign-in page tests.
//
//   node page_script_check.js page.html
//
// Prints one JSON line: {"scripts": <script elements in the page>, "final_redirect_url": <the
// page's FINAL_REDIRECT_URL>, "location": <what the script set window.location.href to, or null>}.
// The single script element is run in a fresh node:vm context with a stub window.location.
'use strict';
const fs = require('node:fs');
const vm = require('node:vm');

const html = fs.readFileSync(process.argv[2], 'utf8');
const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script\s*>/gi)];
const out = { scripts: scripts.length, final_redirect_url: null, location: null };
if (scripts.length === 1) {
  const location = {};
  Object.defineProperty(location, 'href', {
    get() { return out.location ?? 'http://localhost/'; },
    set(value) { out.location = String(value); },
  });
  const context = vm.createContext({ window: { location } });
  vm.runInContext(scripts[0][1] + '\n;globalThis.__final = FINAL_REDIRECT_URL;', context);
  out.final_redirect_url = context.__final;
}
process.stdout.write(JSON.stringify(out) + '\n');
