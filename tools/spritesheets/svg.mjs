// Small SVG building blocks shared by every character drawer. All numbers go
// through `n()` so the generated markup is short and byte-for-byte repeatable.

export const OUTLINE = '#3a2b3c';
export const OUTLINE_WIDTH = 4.5;

export function n(value) {
  const rounded = Math.round(value * 100) / 100;
  return Object.is(rounded, -0) ? '0' : String(rounded);
}

export function deg_to_rad(degrees) {
  return (degrees * Math.PI) / 180;
}

// End point of a limb that starts at (x, y) and points at `angle` degrees
// measured from straight down, positive towards +x (the way the sprite faces).
export function limb_end(x, y, angle, length) {
  const a = deg_to_rad(angle);
  return [x + Math.sin(a) * length, y + Math.cos(a) * length];
}

// A rounded capsule with a dark outline: drawn as a wide outline stroke under
// a narrower fill stroke.
export function capsule(x1, y1, x2, y2, width, fill, outline_width = OUTLINE_WIDTH) {
  const coords = `x1="${n(x1)}" y1="${n(y1)}" x2="${n(x2)}" y2="${n(y2)}"`;
  return (
    `<line ${coords} stroke="${OUTLINE}" stroke-width="${n(width + outline_width * 2)}" stroke-linecap="round"/>` +
    `<line ${coords} stroke="${fill}" stroke-width="${n(width)}" stroke-linecap="round"/>`
  );
}

// Arms grow longer as they are raised, so a short resting paw still reads
// clearly when it waves above the body.
export function reach(angle, resting, raised) {
  const t = Math.min(1, Math.max(0, (Math.abs(angle) - 40) / 100));
  return resting + (raised - resting) * t;
}

// A limb from a shoulder or hip at an angle, returning the markup and the end point.
export function arm(x, y, angle, length, width, fill) {
  const [ex, ey] = limb_end(x, y, angle, length);
  return { svg: capsule(x, y, ex, ey, width, fill), end: [ex, ey] };
}

export function ellipse(cx, cy, rx, ry, fill, extra = '') {
  return `<ellipse cx="${n(cx)}" cy="${n(cy)}" rx="${n(rx)}" ry="${n(ry)}" fill="${fill}"${extra ? ' ' + extra : ''}/>`;
}

export function circle(cx, cy, r, fill, extra = '') {
  return `<circle cx="${n(cx)}" cy="${n(cy)}" r="${n(r)}" fill="${fill}"${extra ? ' ' + extra : ''}/>`;
}

export function stroke(width = OUTLINE_WIDTH, colour = OUTLINE) {
  return `stroke="${colour}" stroke-width="${n(width)}" stroke-linejoin="round" stroke-linecap="round"`;
}

export function path(d, fill, extra = '') {
  return `<path d="${d}" fill="${fill}"${extra ? ' ' + extra : ''}/>`;
}

export function group(transform, content) {
  return transform ? `<g transform="${transform}">${content}</g>` : content;
}

// Four-pointed twinkle.
export function sparkle(x, y, size, fill = '#ffd84d', edge = '#e09a00') {
  const s = size;
  const w = size * 0.22;
  const d =
    `M${n(x)},${n(y - s)} Q${n(x + w)},${n(y - w)} ${n(x + s)},${n(y)} ` +
    `Q${n(x + w)},${n(y + w)} ${n(x)},${n(y + s)} Q${n(x - w)},${n(y + w)} ${n(x - s)},${n(y)} ` +
    `Q${n(x - w)},${n(y - w)} ${n(x)},${n(y - s)} Z`;
  return path(d, fill, stroke(1.6, edge));
}

// Five-pointed star, as used for the dizzy stars.
export function star(x, y, r, rotation = 0, fill = '#ffd84d') {
  const points = [];
  for (let k = 0; k < 10; k += 1) {
    const radius = k % 2 === 0 ? r : r * 0.45;
    const a = deg_to_rad(rotation + k * 36 - 90);
    points.push(`${n(x + Math.cos(a) * radius)},${n(y + Math.sin(a) * radius)}`);
  }
  return `<polygon points="${points.join(' ')}" fill="${fill}" ${stroke(2.2)}/>`;
}

export function heart(x, y, size, fill = '#ff6f91') {
  const s = size / 8;
  const p = (dx, dy) => `${n(x + dx * s)},${n(y + dy * s)}`;
  const d = `M${p(0, 4)} C${p(-8, -1)} ${p(-7, -8)} ${p(-3.5, -8)} C${p(-1.5, -8)} ${p(0, -6.5)} ${p(0, -5)} ` +
    `C${p(0, -6.5)} ${p(1.5, -8)} ${p(3.5, -8)} C${p(7, -8)} ${p(8, -1)} ${p(0, 4)} Z`;
  return path(d, fill, stroke(2.2));
}

// Eyes of every expression. `points` holds the back eye then the front eye.
// `robot` draws glowing screen eyes instead of inked ones.
export function eyes(kind, points, r, { look = 0, look_y = 0, spin = 0, colour = '#2b2235', robot = false } = {}) {
  let out = '';
  points.forEach(([cx, cy], index) => {
    const px = cx + look * r * 0.34;
    const py = cy + look_y * r * 0.25;
    switch (kind) {
      case 'blink':
        out += path(`M${n(cx - r * 0.9)},${n(cy)} Q${n(cx)},${n(cy + r * 0.55)} ${n(cx + r * 0.9)},${n(cy)}`, 'none', stroke(3.4, colour));
        break;
      case 'happy':
        out += path(`M${n(cx - r * 0.95)},${n(cy + r * 0.35)} Q${n(cx)},${n(cy - r * 1.15)} ${n(cx + r * 0.95)},${n(cy + r * 0.35)}`, 'none', stroke(3.8, colour));
        break;
      case 'squint': {
        const dir = index === 0 ? 1 : -1;
        out += path(
          `M${n(cx - dir * r * 0.75)},${n(cy - r * 0.7)} L${n(cx + dir * r * 0.7)},${n(cy)} L${n(cx - dir * r * 0.75)},${n(cy + r * 0.7)}`,
          'none',
          stroke(3.6, colour),
        );
        break;
      }
      case 'dizzy': {
        const pts = [];
        for (let k = 0; k <= 24; k += 1) {
          const theta = (k / 24) * Math.PI * 3.2;
          const radius = (r * 1.05 * k) / 24;
          const a = theta + deg_to_rad(spin) * (index === 0 ? 1 : -1);
          pts.push(`${n(cx + Math.cos(a) * radius)},${n(cy + Math.sin(a) * radius)}`);
        }
        out += `<polyline points="${pts.join(' ')}" fill="none" ${stroke(2.6, colour)}/>`;
        break;
      }
      case 'wide':
        if (robot) {
          out += circle(cx, cy, r * 0.95, 'none', stroke(3.2, colour));
          out += circle(px, py, r * 0.35, colour);
        } else {
          out += circle(cx, cy, r * 1.05, '#ffffff', stroke(2.6));
          out += circle(px, py, r * 0.48, colour);
          out += circle(px - r * 0.18, py - r * 0.2, r * 0.16, '#ffffff');
        }
        break;
      default:
        if (robot) {
          out += `<rect x="${n(px - r * 0.55)}" y="${n(py - r)}" width="${n(r * 1.1)}" height="${n(r * 2)}" rx="${n(r * 0.55)}" fill="${colour}"/>`;
        } else {
          out += ellipse(px, py, r * 0.8, r, colour);
          out += circle(px - r * 0.28, py - r * 0.42, r * 0.34, '#ffffff');
          out += circle(px + r * 0.3, py + r * 0.42, r * 0.15, '#ffffff');
        }
    }
  });
  return out;
}

// Mouths: `cat` is a little "w", `open` a laughing D with a tongue.
export function mouth(kind, cx, cy, w, colour = '#2b2235') {
  switch (kind) {
    case 'cat':
      return path(
        `M${n(cx - w / 2)},${n(cy)} Q${n(cx - w / 4)},${n(cy + w * 0.45)} ${n(cx)},${n(cy)} Q${n(cx + w / 4)},${n(cy + w * 0.45)} ${n(cx + w / 2)},${n(cy)}`,
        'none',
        stroke(3, colour),
      );
    case 'open':
      return (
        path(`M${n(cx - w / 2)},${n(cy)} Q${n(cx)},${n(cy + w * 1.15)} ${n(cx + w / 2)},${n(cy)} Z`, colour, stroke(2.4, colour)) +
        ellipse(cx, cy + w * 0.4, w * 0.22, w * 0.12, '#ff7f9a')
      );
    case 'o':
      return ellipse(cx, cy + w * 0.2, w * 0.22, w * 0.3, colour);
    case 'flat':
      return path(`M${n(cx - w * 0.35)},${n(cy + 1)} L${n(cx + w * 0.35)},${n(cy + 1)}`, 'none', stroke(3, colour));
    case 'wavy': {
      const q = w / 4;
      return path(
        `M${n(cx - w / 2)},${n(cy)} q${n(q / 2)},${n(-q * 0.7)} ${n(q)},0 t${n(q)},0 t${n(q)},0 t${n(q)},0`,
        'none',
        stroke(2.8, colour),
      );
    }
    default:
      return path(`M${n(cx - w / 2)},${n(cy)} Q${n(cx)},${n(cy + w * 0.6)} ${n(cx + w / 2)},${n(cy)}`, 'none', stroke(3, colour));
  }
}
