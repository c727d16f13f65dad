#pragma once

// A Gaussian blur of an 8-bit alpha plane, as CSS draws a shadow's or a
// glow's soft edge (a CSS blur radius is twice the deviation).

#include <cstdint>

namespace mirevan::shell {

// Three box blurs whose sizes approximate a Gaussian of this deviation, in
// place.
void gaussian_blur(uint8_t* plane, int width, int height, int stride, double deviation);

// How many pixels past a plane's non-zero pixels gaussian_blur leaves any
// non-zero pixel (its three boxes' radii).
int gaussian_blur_reach(double deviation);

// The same pixels as gaussian_blur over the whole plane, blurring only the
// part within its reach of the plane's non-zero pixels: the rest stays
// zero either way. A glow's shape often fills a small part of its plane (a
// line of text, a short bar).
void gaussian_blur_around(uint8_t* plane, int width, int height, int stride, double deviation);

}
