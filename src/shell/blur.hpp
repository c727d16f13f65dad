#pragma once

// A Gaussian blur of an 8-bit alpha plane, as CSS draws a shadow's or a
// glow's soft edge (a CSS blur radius is twice the deviation).

#include <cstdint>

namespace mirevan::shell {

// Three box blurs whose sizes approximate a Gaussian of this deviation, in
// place.
void gaussian_blur(uint8_t* plane, int width, int height, int stride, double deviation);

}
