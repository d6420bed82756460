#pragma once

#include "imaging/uPngImage.h"

#include <cstdint>

// In-place colour operations on a PNG picture (pixel model of TPngImage). They keep no state.

// Gives png an alpha plane scaled by Opacity (0 transparent .. 255 opaque): grey and palette
// pictures become colour type 6 with alpha Opacity; type 2 gets alpha 255 first; then every
// alpha becomes round(alpha / 256 * (Opacity + 1)) (halves to even). Pixels of the single
// transparent colour (tRNS) get alpha 0.
void ApplyPngAlpha(TPngImage& png, uint8_t Opacity);

// Moves every colour towards its grey value (Strength 255: fully grey). Grey pictures are left
// alone, palettes are changed entry by entry, alpha is untouched.
void GreyscalePng(TPngImage& png, uint8_t Strength);

// One pixel or palette entry: g = round(0.3 r + 0.59 g + 0.11 b); each channel becomes
// round(v / 256 * (255 - Strength)) + round(g / 256 * (Strength + 1)), held at 255 at most.
void GreyscalePixel(uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t Strength);

// Every colour value v becomes 255 - v (palette entries for type 3; grey values for 0 and 4);
// alpha is untouched.
void InvertPng(TPngImage& png);

// One pixel or palette entry of InvertPng.
void InvertPixel(uint8_t& red, uint8_t& green, uint8_t& blue);
