#!/usr/bin/env node
// Screenshots of the see-through auxiliary windows after many repaints, over
// a coloured desktop, for comparing two builds pixel by pixel: the guide
// stepped through, the settings panels switched and scrolled, the chat's
// field typed into and its window resized, each hidden and shown again.
// Writes PNGs of each window's area of the screen at rest into the folder
// given and prints, per shot, how many pixels of the window's edge band
// (8 px wide, where the round corners and borders are) differ from the same
// shot in the reference folder, if one is given.
//   node tools/bench/smear-check.mjs OUT_DIR [--binary PATH] [--no-compositor] [--reference DIR]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { colouredBackdrop, geometry, RESTING_PET_CONFIG, run, sleep, startApp, startDisplay, waitFor, xdotool } from '../../e2e/harness.mjs';

const args = process.argv.slice(2);
const out = args[0];
const option = (name) => { const at = args.indexOf(name); return at >= 0 ? args[at + 1] : undefined; };
const program = option('--binary');
const reference = option('--reference');
const compositor = !args.includes('--no-compositor');
mkdirSync(out, { recursive: true });

const screen = await startDisplay({ compositor });
const backdrop = await colouredBackdrop(screen, '#30c060', '1280x800+0+0');
const app = await startApp(screen, { config: RESTING_PET_CONFIG, ...(program ? { program } : {}) });
const shots = [];
const evalPage = app.eval.bind(app);
app.eval = async (label, js) => {
  try { return await evalPage(label, js); } catch (error) { throw new Error(`${label}: ${js}: ${error.message}`); }
};

async function shoot(label, name) {
  await sleep(1500);
  const frame = await geometry(screen, await app.xid(label));
  const path = join(out, `${name}.png`);
  await run('import', ['-window', 'root', '-crop', `${frame.width}x${frame.height}+${frame.x}+${frame.y}`, '+repage', path], screen.env);
  shots.push({ name, path, frame });
}

async function shown(label) {
  await waitFor(async () => {
    const xid = await app.xid(label).catch(() => null);
    return xid && (await geometry(screen, xid)).mapped;
  }, { what: `${label} shown` });
  await sleep(1500);
}

try {
  await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { timeout: 30000, what: 'the pet' });
  // The guide: every step, its loops playing a while on each.
  await app.invoke('open_help_window');
  await shown('mirevan-help');
  await shoot('mirevan-help', 'guide-0');
  for (let step = 1; step < 5; step += 1) {
    await app.eval('mirevan-help', "const b = document.querySelector('[data-guide-primary]'); if (b && !/Start|开始/.test(b.textContent)) setTimeout(() => b.click()); return 1");
    await sleep(2500);
  }
  await shoot('mirevan-help', 'guide-stepped');
  await app.invoke('hide_help_window');
  await sleep(800);
  await app.invoke('open_help_window');
  await shown('mirevan-help');
  await shoot('mirevan-help', 'guide-reshown');
  await app.invoke('hide_help_window');

  // Settings: every panel, each scrolled down and back.
  await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 });
  await shown('pal-menu');
  await shoot('pal-menu', 'settings-0');
  const panels = await app.eval('pal-menu', "return document.querySelectorAll('nav[aria-label=\"Menu sections\"] button').length");
  for (let round = 0; round < 2; round += 1) {
    for (let index = 0; index < panels; index += 1) {
      await app.eval('pal-menu', `document.querySelectorAll('nav[aria-label="Menu sections"] button')[${index}].click(); return true`);
      await sleep(500);
      await app.eval('pal-menu', "for (const s of document.querySelectorAll('.menu-scroll')) s.scrollTop = 400; return true");
      await sleep(300);
      await app.eval('pal-menu', "for (const s of document.querySelectorAll('.menu-scroll')) s.scrollTop = 0; return true");
      await sleep(300);
    }
  }
  await app.eval('pal-menu', "document.querySelectorAll('nav[aria-label=\"Menu sections\"] button')[0].click(); return true");
  await shoot('pal-menu', 'settings-switched');
  await app.invoke('hide_pal_menu');
  await sleep(800);
  await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 });
  await shown('pal-menu');
  await shoot('pal-menu', 'settings-reshown');
  await app.invoke('hide_pal_menu');

  // The chat: text typed, the window grown and shrunk.
  await app.invoke('show_murro_chat_surface', { x: 600, y: 500, width: 200, height: 200 });
  await shown('murro-chat');
  await shoot('murro-chat', 'chat-0');
  const chat = await app.xid('murro-chat');
  await xdotool(screen, 'windowactivate', '--sync', chat).catch(() => {});
  await app.eval('murro-chat', "document.querySelector('form input, form textarea')?.focus(); return true");
  await xdotool(screen, 'type', '--delay', '60', 'hello there, a few words typed one by one');
  await sleep(500);
  await xdotool(screen, 'key', 'ctrl+a', 'BackSpace');
  for (const [w, h] of [[420, 320], [340, 240], [400, 300], [360, 260]]) {
    await xdotool(screen, 'windowsize', chat, String(w), String(h));
    await sleep(700);
  }
  await shoot('murro-chat', 'chat-typed-resized');
  await app.invoke('hide_murro_chat_surface');
  await sleep(800);
  await app.invoke('show_murro_chat_surface', { x: 600, y: 500, width: 200, height: 200 });
  await shown('murro-chat');
  await shoot('murro-chat', 'chat-reshown');
} finally {
  backdrop.stop();
  await app.stop('SIGKILL');
  app.cleanup();
  await screen.stop();
}

// Pixels of the 8 px edge band, and of the whole shot, that differ from the
// reference's same shot by more than 3 levels in any channel.
function compare(a, b) {
  const read = (path) => execFileSync('convert', [path, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 26 });
  const size = (path) => execFileSync('identify', ['-format', '%w %h', path]).toString().split(' ').map(Number);
  const [w, h] = size(a);
  const [w2, h2] = size(b);
  if (w !== w2 || h !== h2) return `sizes differ (${w}x${h} against ${w2}x${h2})`;
  const pa = read(a), pb = read(b);
  let edge = 0, all = 0, worst = 0;
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) {
      const i = 3 * (y * w + x);
      const d = Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2]));
      if (d <= 3) continue;
      all += 1;
      if (x < 8 || y < 8 || x >= w - 8 || y >= h - 8) { edge += 1; worst = Math.max(worst, d); }
    }
  }
  return `edge band ${edge} px (worst ${worst} levels), whole ${all} px`;
}

for (const shot of shots) {
  const other = reference && join(reference, `${shot.name}.png`);
  console.log(`${shot.name} ${shot.frame.width}x${shot.frame.height}: ${other && existsSync(other) ? compare(shot.path, other) : shot.path}`);
}
