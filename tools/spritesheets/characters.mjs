// The built-in characters. Each drawer turns a pose (motion.mjs) into SVG in
// character space: facing right, feet on y = 0, before the character's scale.

import {
  OUTLINE,
  arm,
  capsule,
  circle,
  ellipse,
  eyes,
  group,
  mouth,
  n,
  path,
  reach,
  stroke,
} from './svg.mjs';

function body_transform(p) {
  return `translate(0 ${n(p.bob)}) rotate(${n(p.lean)} 0 -24) scale(${n(p.sx)} ${n(p.sy)})`;
}

function cheeks(points, rx, ry, strength, colour = '#ff8fa8') {
  return points.map(([x, y]) => ellipse(x, y, rx, ry, colour, `opacity="${n(strength)}"`)).join('');
}

// Dobu: a round, chubby cat-like fellow with a curly tail.
function draw_dobu(p) {
  const fur = 'url(#dobu-fur)';
  const fur_flat = '#f5a654';
  const shade = '#dd8136';
  let body = '';
  // Tail and back paw sit behind the body.
  body += group(
    `translate(-42 -34) rotate(${n(p.tail)})`,
    path('M0,0 C-19,-2 -31,-17 -27,-41', 'none', stroke(20)) +
      path('M0,0 C-19,-2 -31,-17 -27,-41', 'none', stroke(11, fur_flat)) +
      path('M-30,-28 C-27,-36 -27,-39 -27,-41', 'none', stroke(11, shade)),
  );
  body += arm(-40, -42, p.arm_back, reach(p.arm_back, 12, 26), 14, shade).svg;
  // Ears.
  body += `<polygon points="-46,-84 -38,-127 -10,-105" fill="${fur_flat}" ${stroke()}/>`;
  body += `<polygon points="10,-106 36,-128 46,-85" fill="${fur_flat}" ${stroke()}/>`;
  body += `<polygon points="-37,-96 -34,-116 -20,-105" fill="#ffa3b5"/>`;
  body += `<polygon points="21,-106 33,-117 37,-95" fill="#ffa3b5"/>`;
  // Body and face.
  body += ellipse(0, -60, 55, 50, fur, stroke());
  body += ellipse(12, -38, 31, 21, '#fff1d9');
  body += path('M-15,-104 L-13,-93 M-2,-108 L-2,-96 M11,-106 L9,-94', 'none', stroke(4.5, shade));
  body += eyes(p.eyes, [[8, -70], [35, -70]], 8, { look: p.look, look_y: p.look_y, spin: p.spin });
  body += cheeks([[-5, -55], [48, -56]], 8, 5, p.blush);
  body += `<polygon points="18,-63 25,-63 21.5,-59" fill="#ff8fa3" ${stroke(2)}/>`;
  body += mouth(p.mouth === 'smile' ? 'cat' : p.mouth, 21.5, -57, 14);
  body += path('M49,-62 L66,-66 M50,-55 L67,-54', 'none', stroke(2.6));
  body += arm(40, -40, p.arm_front, reach(p.arm_front, 12, 26), 15, fur_flat).svg;

  const back_foot = ellipse(-20 + p.foot_back.dx, -9 - p.foot_back.lift, 15, 9, shade, stroke());
  const front_foot = ellipse(18 + p.foot_front.dx, -9 - p.foot_front.lift, 15, 9, fur_flat, stroke());
  return back_foot + group(body_transform(p), body) + front_foot;
}

// Zekko: a small, eager robot with a screen face and a bobbing antenna.
function draw_zekko(p) {
  const metal = '#8796ab';
  const hand = '#ffcf4d';
  let legs = '';
  for (const [hip, foot] of [[-13, p.foot_back], [13, p.foot_front]]) {
    const fx = hip + foot.dx;
    const fy = -7 - foot.lift;
    legs += capsule(hip, -34, fx, fy, 8, metal);
    legs += `<rect x="${n(fx - 11)}" y="${n(fy - 6)}" width="26" height="13" rx="6" fill="#3e4a63" ${stroke()}/>`;
  }
  let body = '';
  const back = arm(-25, -62, p.arm_back, 28, 9, '#6f8aa3');
  body += back.svg + circle(back.end[0], back.end[1], 7, '#e0ad2e', stroke(3.5));
  body += `<rect x="-28" y="-78" width="56" height="48" rx="12" fill="url(#zekko-body)" ${stroke()}/>`;
  body += `<rect x="-14" y="-66" width="30" height="24" rx="7" fill="#e8fbf6" ${stroke(2.6)}/>`;
  body += circle(1, -54, 6.5, p.light > 0.7 ? '#ff5c82' : '#b9516b', stroke(2.2));
  body += `<rect x="-8" y="-87" width="16" height="12" fill="${metal}" ${stroke(3.5)}/>`;
  body += group(
    `translate(0 -136) rotate(${n(p.antenna)})`,
    path('M0,0 L0,-18', 'none', stroke(4)) + circle(0, -23, 6.5, p.light > 0.7 ? '#ff5c82' : '#e77896', stroke(3)),
  );
  body += `<rect x="-44" y="-138" width="90" height="58" rx="18" fill="url(#zekko-head)" ${stroke()}/>`;
  body += circle(-45, -108, 9, hand, stroke(3.5)) + circle(-45, -108, 3, OUTLINE);
  body += `<rect x="-30" y="-128" width="68" height="38" rx="11" fill="#1c2840" ${stroke(3)}/>`;
  body += path('M-22,-121 L-12,-121', 'none', stroke(3, '#4a5d82'));
  const glow = '#63f5ff';
  body += eyes(p.eyes, [[-1, -111], [22, -111]], 7, { look: p.look, look_y: p.look_y, spin: p.spin, colour: glow, robot: true });
  body += cheeks([[-19, -99], [35, -99]], 4.5, 3, p.blush, '#ff7fa8');
  body += mouth(p.mouth, 11, -100, 10, glow);
  const front = arm(26, -62, p.arm_front, 28, 9, '#a4c2d8');
  body += front.svg + circle(front.end[0], front.end[1], 7.5, hand, stroke(3.5));
  return legs + group(body_transform(p), body);
}

// The slime body shared by Ruruka and the fallback sheet's plain blob.
function make_slime({ gradient, flat, shade, sprout }) {
  return function draw_slime(p) {
    let body = '';
    body += arm(-57, -22, p.arm_back, reach(p.arm_back, 8, 24), 15, shade).svg;
    if (sprout) {
      body += group(
        `translate(2 -91) rotate(${n(p.antenna)})`,
        path('M0,2 C-2,-8 0,-14 3,-20', 'none', stroke(9)) +
          path('M0,2 C-2,-8 0,-14 3,-20', 'none', stroke(4, '#4f9f52')) +
          path('M3,-20 C-6,-31 -19,-25 -17,-16 C-9,-13 -1,-15 3,-20 Z', '#82d86e', stroke(3)) +
          path('M3,-20 C10,-33 25,-29 23,-18 C15,-14 7,-15 3,-20 Z', '#9be685', stroke(3)),
      );
    }
    body += path(
      'M-60,-2 C-74,-8 -70,-40 -54,-62 C-40,-84 -20,-92 0,-92 C20,-92 40,-84 54,-62 C70,-40 74,-8 60,-2 C40,2 -40,2 -60,-2 Z',
      gradient,
      stroke(),
    );
    body += path('M-48,-12 C-26,-4 26,-4 48,-12', 'none', stroke(4, '#ffffff') + ' opacity="0.4"');
    body += ellipse(-36, -60, 8, 15, '#ffffff', 'opacity="0.75" transform="rotate(35 -36 -60)"');
    body += circle(-21, -78, 4, '#ffffff', 'opacity="0.8"');
    body += eyes(p.eyes, [[8, -48], [36, -48]], 10, { look: p.look, look_y: p.look_y, spin: p.spin });
    body += cheeks([[-8, -32], [52, -34]], 9, 5.5, p.blush);
    body += mouth(p.mouth, 22, -35, 11);
    body += arm(57, -22, p.arm_front, reach(p.arm_front, 8, 24), 16, flat).svg;
    return group(body_transform(p), body);
  };
}

// Tiru: a round little bird with a head tuft and a fan tail.
function draw_tiru(p) {
  const feather = '#5db8ee';
  const deep = '#3584c9';
  const leg_colour = '#f08a24';
  let legs = '';
  for (const [hip, foot] of [[-12, p.foot_back], [12, p.foot_front]]) {
    const fx = hip + foot.dx;
    const fy = -4 - foot.lift;
    legs += capsule(hip, -26, fx, fy, 4.5, leg_colour, 2.5);
    legs += capsule(fx - 5, fy, fx + 9, fy, 5, leg_colour, 2.5);
  }
  let body = '';
  body += group(
    `translate(-38 -52) rotate(${n(p.tail)})`,
    ellipse(-16, 2, 17, 7, deep, `${stroke(3.5)} transform="rotate(20 -16 2)"`) +
      ellipse(-18, -8, 18, 7, feather, `${stroke(3.5)} transform="rotate(0 -18 -8)"`) +
      ellipse(-14, -18, 16, 6.5, deep, `${stroke(3.5)} transform="rotate(-22 -14 -18)"`),
  );
  body += group(
    `translate(24 -72) rotate(${n(p.arm_back)})`,
    path('M0,0 C13,6 13,30 1,38 C-11,30 -11,7 0,0 Z', deep, stroke()),
  );
  body += path('M-8,-104 C-18,-120 -6,-128 -2,-110 Z', feather, stroke(3.5));
  body += path('M-2,-108 C2,-130 18,-126 6,-106 Z', feather, stroke(3.5));
  body += ellipse(0, -66, 47, 46, 'url(#tiru-body)', stroke());
  body += ellipse(13, -50, 28, 27, '#fff4c2');
  body += eyes(p.eyes, [[9, -80], [33, -80]], 7.5, { look: p.look, look_y: p.look_y, spin: p.spin });
  body += cheeks([[-4, -64], [30, -60]], 7, 4.5, p.blush);
  if (p.mouth === 'open' || p.mouth === 'o') {
    const gap = p.mouth === 'open' ? 1 : 0.5;
    body += path(`M38,-76 Q52,${n(-77 - 2 * gap)} 62,${n(-74 - 2 * gap)} Q50,${n(-69 - gap)} 38,${n(-69 + gap)} Z`, '#ffb347', stroke(3));
    body += path(`M38,${n(-66 + gap)} Q50,${n(-64 + gap)} 57,${n(-59 + 2 * gap)} Q46,${n(-56 + 2 * gap)} 38,${n(-58 + gap)} Z`, '#f08a24', stroke(3));
  } else {
    body += path('M37,-76 Q52,-74 61,-68 Q51,-61 37,-61 Z', '#ffb347', stroke(3));
    body += path('M39,-68 L55,-68', 'none', stroke(2.2));
    if (p.mouth === 'wavy') body += path('M46,-56 q3,-3 6,0 t6,0', 'none', stroke(2.4));
  }
  body += group(
    `translate(-34 -66) rotate(${n(p.arm_front)})`,
    path('M0,0 C15,6 15,33 1,42 C-12,33 -12,7 0,0 Z', feather, stroke()) + path('M-1,14 C2,22 2,28 1,33', 'none', stroke(2.4, deep)),
  );
  return legs + group(body_transform(p), body);
}

const DEFS = `
<radialGradient id="dobu-fur" cx="0.42" cy="0.34" r="0.75"><stop offset="0" stop-color="#ffc47e"/><stop offset="0.6" stop-color="#f5a654"/><stop offset="1" stop-color="#e58c3e"/></radialGradient>
<linearGradient id="zekko-body" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#7fdcc9"/><stop offset="1" stop-color="#3fae9c"/></linearGradient>
<linearGradient id="zekko-head" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#cfe3e0"/></linearGradient>
<radialGradient id="ruruka-body" cx="0.38" cy="0.3" r="0.8"><stop offset="0" stop-color="#ffe3f7"/><stop offset="0.5" stop-color="#f5abe0"/><stop offset="1" stop-color="#bf8ef2"/></radialGradient>
<radialGradient id="mochi-body" cx="0.38" cy="0.3" r="0.8"><stop offset="0" stop-color="#ffffff"/><stop offset="0.6" stop-color="#eef0f4"/><stop offset="1" stop-color="#c9ceda"/></radialGradient>
<radialGradient id="tiru-body" cx="0.4" cy="0.3" r="0.8"><stop offset="0" stop-color="#a4e0ff"/><stop offset="0.6" stop-color="#5db8ee"/><stop offset="1" stop-color="#3d93d6"/></radialGradient>
`;

export const SHARED_DEFS = DEFS;

// `dir` is the folder under the page's assets; null marks the fallback sheet
// that sits directly in the assets folder. `columns` is the sheet's width in
// cells; `head` anchors dizzy stars and thinking dots (character space).
export const CHARACTERS = [
  {
    id: 'dobu',
    dir: 'Dobu',
    columns: 8,
    scale: 1,
    offset_x: 6,
    style: { hopper: false, head_half_width: 46, base_half_width: 34 },
    head: { x: 0, top: -124 },
    draw: draw_dobu,
  },
  {
    id: 'zekko',
    dir: 'Zekko',
    columns: 8,
    scale: 0.88,
    style: { hopper: false, head_half_width: 48, base_half_width: 24 },
    head: { x: 0, top: -150 },
    draw: draw_zekko,
  },
  {
    id: 'ruruka',
    dir: 'Ruruka',
    columns: 7,
    scale: 1,
    style: { hopper: true, head_half_width: 50, base_half_width: 62 },
    head: { x: 0, top: -100 },
    draw: make_slime({ gradient: 'url(#ruruka-body)', flat: '#eda6e4', shade: '#c98fe6', sprout: true }),
  },
  {
    id: 'tiru',
    dir: 'Tiru',
    columns: 6,
    scale: 0.95,
    style: { hopper: false, head_half_width: 40, base_half_width: 20 },
    head: { x: 0, top: -116 },
    draw: draw_tiru,
  },
  {
    id: 'fallback',
    dir: null,
    columns: 8,
    scale: 0.92,
    style: { hopper: true, head_half_width: 50, base_half_width: 62 },
    head: { x: 0, top: -96 },
    draw: make_slime({ gradient: 'url(#mochi-body)', flat: '#eef0f4', shade: '#c9ceda', sprout: false }),
  },
];
