#pragma once

#include <QImage>

// The art that the first frame needs, embedded by the build as ready pixels
// (tools/art-pixels). The start-up neither decodes nor copies it: the images
// below read the program's own memory, and pages of it are loaded as they are
// first drawn. Decoding the PNGs instead cost a tenth of the start-up time.
namespace ArtPixels {

// assets/cards.png through assets/cards-mask.png: 400 × 800, premultiplied
// ARGB32, transparent where the mask is set. Read-only.
QImage cardStrip();

// assets/icons/duplora-<size>.png for size 16, 32, 48 and 64: ARGB32.
// Read-only.
QImage icon(int size);

constexpr int IconSizes[] = {16, 32, 48, 64};

} // namespace ArtPixels
