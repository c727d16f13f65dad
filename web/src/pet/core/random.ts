// Random draws shared by the motion and game code, over a source of uniform
// numbers in [0, 1) that the page passes in (Math.random in the page, a
// seeded sequence in tests).

export type RandomSource = () => number;

// A small deterministic generator (mulberry32) of numbers in [0, 1), for
// tests and for replaying the same roaming.
export function seededRandom(seed: number): RandomSource {
  let value = seed >>> 0;
  return () => {
    value = (value + 0x6d2b79f5) >>> 0;
    let t = value;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface RandomTools {
  // Uniform in [min, max).
  randomBetween(min: number, max: number): number;
  // A whole number from min to max inclusive.
  randomInt(min: number, max: number): number;
  // Standard normal (Box-Muller).
  gaussianRandom(): number;
  // center + normal x max(1, sigma), redrawn up to 8 times until inside
  // [min, max], then clamped; min when max <= min.
  truncatedGaussian(center: number, sigma: number, min: number, max: number): number;
}

export function createRandomTools(random: RandomSource): RandomTools {
  const randomBetween = (min: number, max: number) => min + random() * (max - min);
  const nonZero = () => {
    let value = random();
    while (value === 0) value = random();
    return value;
  };
  const gaussianRandom = () => Math.sqrt(-2 * Math.log(nonZero())) * Math.cos(2 * Math.PI * nonZero());
  return {
    randomBetween,
    randomInt: (min, max) => Math.floor(randomBetween(min, max + 1)),
    gaussianRandom,
    truncatedGaussian(center, sigma, min, max) {
      if (max <= min) return min;
      const spread = Math.max(1, sigma);
      for (let attempt = 0; attempt < 8; attempt += 1) {
        const value = center + gaussianRandom() * spread;
        if (value >= min && value <= max) return value;
      }
      return Math.min(Math.max(center + gaussianRandom() * spread, min), max);
    },
  };
}
