#pragma once

#include <QImage>
#include <QString>

// The art that the first frame needs, built into the program as ready pixels
// (tools/art-pixels). The start-up neither decodes nor copies it: the images
// below read the program's own memory, and pages of it are loaded as they are
// first drawn. Decoding the PNGs instead cost a tenth of the start-up time.
// Also: which of the pictures drawn for 1x, 2x and 3x screens to take.
namespace ArtPixels {

// assets/cards.png through assets/cards-mask.png: 400 × 800, premultiplied
// ARGB32, transparent where the mask is set. Read-only.
QImage cardStrip();

// The same for a 2x or 3x screen (assets/cards@2x.png ...): 800 × 1600 or
// 1200 × 2400, unpacked from the program's data at each call.
QImage cardStrip(int scale);

// assets/icons/duplora-<size>.png for size 16, 32, 48 and 64: ARGB32.
// Read-only.
QImage icon(int size);

constexpr int IconSizes[] = {16, 32, 48, 64};

// The art is drawn for scales 1, 2 and 3 (assets/NAME, NAME@2x, NAME@3x).
// For a device pixel ratio: the smallest of them that has at least as many
// pixels, or 3 beyond that; a picture is scaled down from it, never up,
// unless the ratio is above 3.
int sourceScale(qreal devicePixelRatio);

// The name of the picture drawn for a scale: ":/assets/end.jpg", 2 →
// ":/assets/end@2x.jpg".
QString atScale(const QString &path, int scale);

} // namespace ArtPixels
