// The types of webpPixels.mjs, for the pages' type check.
export declare function decodeWebp(file: string): { data: Uint8ClampedArray; width: number; height: number };
