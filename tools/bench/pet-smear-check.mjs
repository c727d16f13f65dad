#!/usr/bin/env node
// Whether the pet window keeps old pixels of its page over a coloured
// desktop: the resting pet's page gets a half-transparent box with a soft
// shadow in the strip above the sprite, fades and lifts it away over a
// second, removes it, then shows a lighter box that stays and has its text
// changed ten times. After each step it prints how many pixels of that strip
// are not the desktop's colour, and writes the pet window's area of the
// screen as a PNG into the folder given. A window that draws each update
// over the last one shows the faded box darkening instead of fading, and the
// strip still covered after the box is gone; a right one counts 0 once the
// box has faded.
//   node tools/bench/pet-smear-check.mjs OUT_DIR [--binary PATH] [--no-compositor]
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { colouredBackdrop, geometry, petReady, RESTING_PET_CONFIG, run, sleep, startApp, startDisplay } from '../../e2e/harness.mjs';

const args = process.argv.slice(2);
const out = args[0];
const at = args.indexOf('--binary');
const program = at >= 0 ? args[at + 1] : undefined;
mkdirSync(out, { recursive: true });

const DESKTOP = '#30c060';
// The strip above the sprite: nothing of the resting pet is drawn there.
const STRIP = 60;

const screen = await startDisplay({ compositor: !args.includes('--no-compositor') });
const backdrop = await colouredBackdrop(screen, DESKTOP, '1280x800+0+0');
const app = await startApp(screen, { config: RESTING_PET_CONFIG, ...(program ? { program } : {}) });
const page = (js) => app.eval('main', js);

async function shoot(name) {
  const frame = await geometry(screen, await app.xid('main'));
  const path = join(out, `${name}.png`);
  await run('import', ['-window', 'root', '-crop', `${frame.width}x${frame.height}+${frame.x}+${frame.y}`, '+repage', path], screen.env);
  const covered = await run('convert', [path, '-crop', `${frame.width}x${STRIP}+0+0`, '+repage', '-fuzz', '3%',
    '-fill', 'black', '-opaque', DESKTOP, '-fill', 'white', '+opaque', 'black', '-format', '%[fx:round(mean*w*h)]', 'info:']);
  console.log(`${name}: ${covered.trim()} px of the strip not the desktop`);
}

try {
  await petReady(app);
  await sleep(2000);
  await shoot('0-rest');
  await page(`const box = document.createElement('div'); box.id = 'smear-probe';
    box.style.cssText = 'position:fixed;left:20px;top:10px;width:120px;height:30px;border-radius:10px;background:rgba(20,20,60,0.5);box-shadow:0 4px 12px rgba(0,0,0,0.4);transition:opacity 1s linear,transform 1s linear;z-index:99';
    document.body.appendChild(box); return 1`);
  await sleep(800);
  await shoot('1-box');
  await page("const box = document.getElementById('smear-probe'); box.style.opacity = '0'; box.style.transform = 'translateY(-8px)'; return 1");
  await sleep(400);
  await shoot('2-fading');
  await sleep(1200);
  await shoot('3-faded');
  await page("document.getElementById('smear-probe').remove(); return 1");
  await sleep(800);
  await shoot('4-removed');
  await page(`const box = document.createElement('div'); box.id = 'smear-probe';
    box.style.cssText = 'position:fixed;left:20px;top:10px;width:120px;height:30px;border-radius:10px;background:rgba(20,20,60,0.3);z-index:99';
    document.body.appendChild(box); return 1`);
  for (let i = 0; i < 10; i += 1) {
    await page(`document.getElementById('smear-probe').textContent = '${i}'; return 1`);
    await sleep(150);
  }
  await sleep(600);
  await shoot('5-light-box-repainted');
} finally {
  backdrop.stop();
  await app.stop('SIGKILL');
  app.cleanup();
  await screen.stop();
}
