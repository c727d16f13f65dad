#pragma once

// CSS timing functions for what the shell animates in the pages' stead.

namespace mirevan::desktop {

// A CSS cubic-bezier(x1, y1, x2, y2) timing function: the eased progress
// at time fraction t, by bisection on the curve's x (which grows with the
// curve's parameter). The ends are exact: the curve starts at 0 and ends
// at 1.
inline double cubic_bezier(double x1, double y1, double x2, double y2, double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    auto bezier = [](double a, double b, double s) {
        double const u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double low = 0, high = 1, s = t;
    for (int i = 0; i < 30; ++i) {
        s = (low + high) / 2;
        if (bezier(x1, x2, s) < t)
            low = s;
        else
            high = s;
    }
    return bezier(y1, y2, s);
}

}
