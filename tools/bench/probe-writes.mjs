#!/usr/bin/env node
// What the pet page writes to its DOM and styles while a scenario runs: every
// attribute change (with old and new value), child list and text change, and
// every style.setProperty call, counted by target over a few seconds. Beside
// them, what wakes the page: the timeouts it sets (by delay), clears and runs,
// the animation frames it asks for, the commands it sends the shell (each
// answered by a reply that wakes the web process) and the events the shell
// sends it.
//   node tools/bench/probe-writes.mjs [seconds, default 5] [scenario ...]
import { scenarioArguments, withPet } from './pet-scenarios.mjs';

const { seconds, names } = scenarioArguments('probe-writes.mjs', ['game', 'game-dodge', 'collect', 'play']);

const INSTALL = `
  const counts = new Map();
  const add = (key) => counts.set(key, (counts.get(key) ?? 0) + 1);
  const name = (node) => node.id ? '#' + node.id : node.nodeType === 1 ? node.tagName.toLowerCase() + '.' + [...node.classList].slice(0, 2).join('.') : node.parentElement ? name(node.parentElement) + '>text' : '?';
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        const now = record.target.getAttribute(record.attributeName);
        add(name(record.target) + ' @' + record.attributeName + (now === record.oldValue ? ' (same)' : ''));
        if (record.attributeName === 'style' && now !== record.oldValue) {
          const before = new Map((record.oldValue ?? '').split(';').map((p) => p.split(':').map((s) => s.trim())));
          for (const part of (now ?? '').split(';')) {
            const [k, v] = part.split(':').map((s) => s.trim());
            if (k && before.get(k) !== v) add(name(record.target) + ' style ' + k + ' changed');
          }
        }
      } else add(name(record.target) + ' ' + record.type);
    }
  });
  observer.observe(document.documentElement, { subtree: true, attributes: true, attributeOldValue: true, childList: true, characterData: true });
  const original = CSSStyleDeclaration.prototype.setProperty;
  CSSStyleDeclaration.prototype.setProperty = function (property, value, priority) {
    const before = this.getPropertyValue(property);
    add('setProperty ' + property + (before === String(value) ? ' (same)' : ''));
    return original.call(this, property, value, priority);
  };
  const timers = { set: window.setTimeout, clear: window.clearTimeout, frame: window.requestAnimationFrame, parse: JSON.parse };
  const delay = (ms) => { const n = Number(ms) || 0; return n <= 0 ? '0' : n <= 17 ? '1-17' : n <= 50 ? '18-50' : n <= 200 ? '51-200' : n <= 1000 ? '201-1000' : '>1000'; };
  window.setTimeout = function (callback, ms, ...rest) {
    add('wake: timeout set ' + delay(ms) + ' ms');
    return timers.set.call(window, function (...args) { add('wake: timeout ran'); return callback.apply(this, args); }, ms, ...rest);
  };
  window.clearTimeout = function (handle) { if (handle != null) add('wake: timeout cleared'); return timers.clear.call(window, handle); };
  window.requestAnimationFrame = function (callback) { add('wake: animation frame'); return timers.frame.call(window, callback); };
  // The bridge keeps its own handle on the message handler, whose method
  // is looked up on each call: wrapping the prototype's sees every message.
  const handler = window.webkit?.messageHandlers?.mirevan;
  const proto = handler ? Object.getPrototypeOf(handler) : null;
  const post = proto?.postMessage;
  if (post) proto.postMessage = function (text) {
    let what = '?';
    try { const m = timers.parse(text); what = m.kind === 'invoke' ? m.command : m.kind === 'emit' ? 'emit ' + m.event : m.kind; } catch {}
    add('wake: sent ' + what);
    return post.call(this, text);
  };
  // Events come as a JSON text through the bridge's dispatch.
  JSON.parse = function (text, reviver) {
    const value = timers.parse.call(JSON, text, reviver);
    if (value && typeof value === 'object' && typeof value.event === 'string' && 'payload' in value) add('wake: event ' + value.event);
    return value;
  };
  const restore = () => {
    window.setTimeout = timers.set; window.clearTimeout = timers.clear; window.requestAnimationFrame = timers.frame; JSON.parse = timers.parse;
    if (post) proto.postMessage = post;
  };
  window.__probe = { counts, stop: () => { observer.disconnect(); CSSStyleDeclaration.prototype.setProperty = original; restore(); } };
  return true;
`;

for (const scenario of names) {
  await withPet(scenario, async (pet) => {
    await pet.app.eval('main', INSTALL);
    // The scenario's driver (the steering keys) runs during a measurement.
    await pet.measure(seconds);
    const counts = await pet.app.eval('main', 'window.__probe.stop(); return [...window.__probe.counts].sort((a, b) => b[1] - a[1]);');
    console.log(`${scenario}: writes a second over ${seconds} s`);
    for (const [key, count] of counts) console.log(`  ${(count / seconds).toFixed(1).padStart(7)}  ${key}`);
  });
}
