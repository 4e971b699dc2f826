// Loaded with `node --import` before the suite. The suite has no way to send a header of
// the caller's (no flag, no environment variable), yet every request our server accepts
// carries an automation token. Adding it here, in the dispatcher that both the suite's
// fetch (the SDK client) and its direct undici requests (the DNS rebinding checks) go
// through, leaves everything else the suite sends untouched, Host and Origin included, and
// keeps the token out of the command line and out of the checks the suite records.
import { Agent, setGlobalDispatcher } from 'undici';

const url = process.env.BV_CONFORMANCE_URL;
const token = process.env.BV_CONFORMANCE_TOKEN;
if (!url || !token) {
  throw new Error('bearer.mjs needs BV_CONFORMANCE_URL and BV_CONFORMANCE_TOKEN');
}
const target = new URL(url).origin;
const credentials = `Bearer ${token}`;

// Headers reach a dispatcher as an object, a flat [name, value, ...] array or an iterable
// of pairs, depending on the caller; each form keeps any header already there.
function pairs(headers) {
  if (Array.isArray(headers) && !Array.isArray(headers[0])) {
    const out = [];
    for (let i = 0; i + 1 < headers.length; i += 2) out.push([headers[i], headers[i + 1]]);
    return out;
  }
  if (typeof headers[Symbol.iterator] === 'function') return [...headers];
  return Object.entries(headers);
}

function withAuthorization(headers) {
  if (headers == null) return { authorization: credentials };
  const all = pairs(headers);
  // A scenario that sends its own credentials means to test them: leave it alone.
  if (all.some(([name]) => String(name).toLowerCase() === 'authorization')) return headers;
  return [...all.flatMap(([name, value]) => [name, value]), 'authorization', credentials];
}

setGlobalDispatcher(
  new Agent().compose((dispatch) => (opts, handler) => {
    // Only the server under test gets the token, never another host a scenario might reach.
    if (opts.origin && new URL(String(opts.origin)).origin === target) {
      opts = { ...opts, headers: withAuthorization(opts.headers) };
    }
    return dispatch(opts, handler);
  })
);
