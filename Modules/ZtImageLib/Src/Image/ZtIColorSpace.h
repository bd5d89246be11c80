// The sRGB transfer curves in 32-bit floats, shared by the alpha premultiplication
// and the resampler so that both decode and encode colour identically.
#pragma once

// sRGB-encoded value to linear light: powf((c + 0.055) / 1.055, 2.4) above 0.04045,
// c / 12.92 otherwise (NaN takes the second branch).
float SrgbToLinear(float c);

// Linear light to sRGB: 1.055 * powf(c, 1 / 2.4) - 0.055 above 0.0031308, c * 12.92
// otherwise.
float LinearToSrgb(float c);
