// Poses for every action row. A pose says where the character is and what its
// limbs and face do in one frame; each character drawer interprets it with
// its own anatomy. Characters face right (+x); y grows downward, 0 is the floor.

export const ROWS = ['idle', 'run_right', 'run_left', 'wave', 'jump', 'fail', 'waiting', 'run', 'reviewed'];

const TAU = Math.PI * 2;

// Jump keyframes: crouch, launch, rise, peak, fall, reach for the floor.
const JUMP_KEYS = [
  { y: 0, sx: 1.13, sy: 0.85, armF: -40, armB: -50, eyes: 'squint', mouth: 'flat', tuck: 0, rot: 0, dust: true },
  { y: -16, sx: 0.9, sy: 1.14, armF: 165, armB: -158, eyes: 'open', mouth: 'open', tuck: 0, rot: -2 },
  { y: -32, sx: 0.95, sy: 1.06, armF: 150, armB: -140, eyes: 'open', mouth: 'open', tuck: 6, rot: -3 },
  { y: -40, sx: 1.02, sy: 0.98, armF: 135, armB: -125, eyes: 'happy', mouth: 'open', tuck: 10, rot: 0 },
  { y: -26, sx: 0.97, sy: 1.05, armF: 160, armB: -168, eyes: 'wide', mouth: 'o', tuck: 0, rot: 3 },
  { y: -9, sx: 0.98, sy: 1.03, armF: 95, armB: -85, eyes: 'open', mouth: 'smile', tuck: 0, rot: 1 },
];

export function frame_count(row, columns) {
  return row === 'jump' ? Math.min(JUMP_KEYS.length, columns) : columns;
}

function base_pose() {
  return {
    x: 0,
    y: 0,
    rot: 0,
    // Forward lean of the body above the legs, in degrees.
    lean: 0,
    sx: 1,
    sy: 1,
    bob: 0,
    foot_front: { dx: 0, lift: 0 },
    foot_back: { dx: 0, lift: 0 },
    // Arm angles in degrees from straight down; positive swings the arm
    // forward (towards +x), so a back arm raised in a cheer is negative.
    arm_front: 12,
    arm_back: -12,
    eyes: 'open',
    look: 0.4,
    look_y: 0,
    spin: 0,
    mouth: 'smile',
    tail: 0,
    antenna: 0,
    light: 1,
    blush: 0.65,
    // Effects drawn in floor space (not turned with the body) ...
    effects: [],
    // ... and effects that ride along with the head.
    head_effects: [],
  };
}

function idle(p, i, count, style) {
  const t = i / count;
  const s = Math.sin(TAU * t);
  const depth = style.hopper ? 0.05 : 0.03;
  p.sy = 1 + depth * s;
  p.sx = 1 - depth * 0.7 * s;
  p.arm_front = 10 + 7 * s;
  p.arm_back = -10 - 7 * s;
  p.tail = 12 * s;
  p.antenna = 8 * s;
  p.light = s > 0 ? 1 : 0.45;
  p.eyes = i === Math.floor(count * 0.6) ? 'blink' : 'open';
  p.look = 0.35;
}

function walk(p, i, count, style, fast) {
  const t = i / count;
  const phi = TAU * t;
  p.look = 1;
  p.mouth = fast ? 'open' : 'smile';
  if (style.hopper) {
    // No legs: a squash-and-stretch hop per cycle.
    const u = Math.sin(Math.PI * t);
    p.y = -(fast ? 30 : 20) * u;
    if (i === 0) {
      p.sx = 1.14;
      p.sy = 0.86;
    } else {
      p.sy = 1 + 0.12 * (1 - u);
      p.sx = 1 / p.sy;
    }
    p.rot = i === 0 ? 0 : (fast ? 10 : 6) * u;
    p.arm_front = -25 - 25 * u;
    p.arm_back = -30 - 25 * u;
    p.antenna = -10 - 14 * u;
  } else {
    const stride = fast ? 17 : 13;
    const lift = fast ? 12 : 8;
    const bob = fast ? 6 : 4;
    p.foot_front = { dx: stride * Math.sin(phi), lift: lift * Math.max(0, Math.cos(phi)) };
    p.foot_back = { dx: -stride * Math.sin(phi), lift: lift * Math.max(0, -Math.cos(phi)) };
    p.bob = -bob * (1 - Math.abs(Math.sin(phi)));
    p.lean = fast ? 10 : 5;
    const swing = fast ? 42 : 28;
    p.arm_front = -swing * Math.sin(phi);
    p.arm_back = swing * Math.sin(phi);
    p.tail = 15 * Math.sin(phi);
    p.antenna = -12 + 6 * Math.sin(2 * phi);
  }
  p.light = i % 2 === 0 ? 1 : 0.45;
  if (fast) {
    // Speed streaks behind the body and a puff of dust kicked up at the heels.
    const shift = (t * 2) % 1;
    p.effects.push({ type: 'streak', x: -56 - 8 * shift, y: -100 + 4 * shift, length: 18 });
    p.effects.push({ type: 'streak', x: -62 - 8 * ((shift + 0.5) % 1), y: -78, length: 14 });
    p.effects.push({ type: 'streak', x: -58 - 8 * ((shift + 0.25) % 1), y: -56, length: 16 });
    p.effects.push({ type: 'dust', x: -40 - 26 * shift, y: -9 - 6 * shift, r: 6 + 5 * shift });
  }
}

function wave(p, i, count) {
  const t = i / count;
  const s = Math.sin(TAU * t);
  p.arm_front = 132 + 36 * s;
  p.arm_back = -14 + 4 * s;
  p.rot = -3 * s;
  p.sy = 1 + 0.015 * Math.sin(2 * TAU * t);
  p.look = 0.1;
  p.mouth = 'open';
  p.eyes = s < -0.75 ? 'happy' : 'open';
  p.tail = 14 * s;
  p.antenna = 10 * s;
  p.blush = 0.85;
}

function jump(p, i) {
  const key = JUMP_KEYS[i];
  p.y = key.y;
  p.sx = key.sx;
  p.sy = key.sy;
  p.rot = key.rot;
  p.arm_front = key.armF;
  p.arm_back = key.armB;
  p.eyes = key.eyes;
  p.mouth = key.mouth;
  p.foot_front = { dx: 3, lift: key.tuck };
  p.foot_back = { dx: -3, lift: key.tuck };
  p.look = 0.6;
  p.tail = key.y < -20 ? -20 : 10;
  p.antenna = key.y < -30 ? 18 : key.y < 0 ? -16 : 4;
  if (key.dust) {
    p.effects.push({ type: 'dust', x: -46, y: -8, r: 7 });
    p.effects.push({ type: 'dust', x: 50, y: -8, r: 7 });
  }
}

function fail(p, i, count, style) {
  const t = i / count;
  const s = Math.sin(TAU * t);
  p.rot = 13 * s;
  // Rock on the edge of the feet instead of sinking through the floor.
  p.y = -Math.abs(Math.sin((p.rot * Math.PI) / 180)) * style.base_half_width;
  p.sx = 1.06;
  p.sy = 0.9;
  p.eyes = 'dizzy';
  p.spin = 360 * t;
  p.mouth = 'wavy';
  p.arm_front = 38 + 18 * s;
  p.arm_back = -38 + 18 * s;
  p.foot_front = { dx: 6, lift: s > 0.6 ? 5 : 0 };
  p.foot_back = { dx: -6, lift: s < -0.6 ? 5 : 0 };
  p.tail = 15 + 8 * s;
  p.antenna = 22 * s;
  p.light = 0.3;
  p.blush = 0.3;
  for (let k = 0; k < 3; k += 1) {
    const a = TAU * (t + k / 3);
    p.head_effects.push({ type: 'star', dx: 30 * Math.cos(a), dy: -10 + 9 * Math.sin(a), r: 8 + 2.5 * Math.sin(a), spin: 72 * t * (k + 1) });
  }
  p.head_effects.push({ type: 'sweat', dx: -style.head_half_width, dy: 26 + 10 * t });
}

function waiting(p, i, count, style) {
  const t = i / count;
  const first_half = t < 0.5;
  const tap = i % 2 === 0;
  p.look = first_half ? -1 : 1;
  p.look_y = -0.4;
  p.rot = first_half ? -3 : 3;
  if (style.hopper) {
    p.sy = tap ? 0.95 : 1.03;
    p.sx = 1 / p.sy;
  } else {
    p.foot_front = { dx: 5, lift: tap ? 9 : 0 };
    p.foot_back = { dx: -3, lift: 0 };
  }
  p.arm_front = -34;
  p.arm_back = -34;
  p.eyes = i === count - 1 ? 'blink' : 'open';
  p.mouth = 'flat';
  p.tail = tap ? 12 : -6;
  p.antenna = first_half ? -12 : 12;
  p.light = tap ? 1 : 0.45;
  p.effects.push({ type: 'dots', count: 1 + Math.floor(t * 3) });
}

function reviewed(p, i, count) {
  const t = i / count;
  const u = Math.abs(Math.sin(TAU * t));
  p.y = -16 * u;
  p.sy = u < 0.1 ? 0.92 : 1 + 0.05 * u;
  p.sx = 1 / p.sy;
  const flap = Math.sin(2 * TAU * t);
  p.arm_front = 152 + 18 * flap;
  p.arm_back = -(152 - 18 * flap);
  p.eyes = 'happy';
  p.mouth = 'open';
  p.blush = 1;
  p.tail = 18 * flap;
  p.antenna = 12 * flap;
  const spots = [
    [-62, -116, '#ffd84d'],
    [60, -128, '#ff9ad5'],
    [-68, -58, '#9be7ff'],
    [64, -68, '#ffd84d'],
    [-24, -156, '#ff9ad5'],
  ];
  spots.forEach(([x, y, colour], k) => {
    const phase = (t * 2 + k / spots.length) % 1;
    const size = Math.sin(Math.PI * phase);
    if (size > 0.12) p.effects.push({ type: 'sparkle', x, y, size: 4 + 9 * size, colour });
  });
  p.effects.push({ type: 'heart', x: 44 + 6 * Math.sin(TAU * t), y: -128 - 28 * t, size: 11 - 3 * t });
}

export function pose_for(row, i, count, style) {
  const p = base_pose();
  switch (row) {
    case 'idle':
      idle(p, i, count, style);
      break;
    case 'run_right':
    case 'run_left':
      walk(p, i, count, style, false);
      break;
    case 'run':
      walk(p, i, count, style, true);
      break;
    case 'wave':
      wave(p, i, count);
      break;
    case 'jump':
      jump(p, i);
      break;
    case 'fail':
      fail(p, i, count, style);
      break;
    case 'waiting':
      waiting(p, i, count, style);
      break;
    case 'reviewed':
      reviewed(p, i, count);
      break;
    default:
      throw new Error(`unknown row ${row}`);
  }
  return p;
}
