#!/usr/bin/env node
// What the pet page writes to its DOM and styles while a scenario runs: every
// attribute change (with old and new value), child list and text change, and
// every style.setProperty call, counted by target over a few seconds.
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
  window.__probe = { counts, stop: () => { observer.disconnect(); CSSStyleDeclaration.prototype.setProperty = original; } };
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
