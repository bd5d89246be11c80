// The sRGB curves. The constants are the float roundings of the published curve's
// values; their exact form decides which codes stored files hold.
#include "Image/ZtIColorSpace.h"

#include <cmath>

float SrgbToLinear(float c)
{
    if (c > 0.04045f)
        return powf((c + 0.055f) * 0.94786733f, 2.4f);
    return c * 0.07739938f;
}

float LinearToSrgb(float c)
{
    if (c > 0.0031308f)
        return powf(c, 0.41666666f) * 1.055f - 0.055f;
    return c * 12.92f;
}
