#pragma once

#include <QImage>
#include <QString>

// The card image set: 28 pictures, numbered 0 (the card back) to 27, held as
// one strip four pictures wide, with a one-bit mask of the same shape in which
// a set pixel marks the picture's pixel as transparent. A picture covers 100 ×
// 100 of the window; on a screen with a device pixel ratio above 1 it has more
// pixels than that (side()), drawn for that screen.
class CardImages {
public:
    static constexpr int PictureSize = 100;
    static constexpr int PerRow = 4;
    static constexpr int Count = 28;

    // strip: RGB, 4 × 8 pictures of side × side pixels; mask: one bit per
    // pixel, the same size. The pictures are drawn for the device pixel ratio
    // side / 100.
    CardImages(const QImage &strip, const QImage &mask);

    // The set that is built into the program (assets/cards.png through
    // assets/cards-mask.png), for ordinary screens.
    static const CardImages &builtIn();
    // The built-in set for a device pixel ratio: the 1x set above, the 2x or
    // 3x one (decoded on first use), or one scaled down from the next larger
    // of them to sideFor(ratio) pixels. Made once for each ratio.
    static const CardImages &builtIn(qreal devicePixelRatio);

    // Pixels of a picture's side for a device pixel ratio: 100 × ratio, rounded.
    static int sideFor(qreal devicePixelRatio);
    int side() const { return side_; }

    // A white bitmap of one picture's size, marked with the set's device pixel
    // ratio: what a cell draws the pictures into.
    QImage blankBitmap() const;

    // Draws picture 0..27 at (0, 0) of the bitmap through its mask: opaque
    // pixels are copied, transparent ones leave the bitmap's pixel as it was.
    // A bitmap of another device pixel ratio gets the picture scaled to fit.
    void draw(QImage &bitmap, int picture) const;

    // Where picture 0..27 lies in a strip of 100-pixel pictures.
    static QRect sourceRect(int picture);

    // The German name of face 1..27, as the art's own table has it
    // (assets/card-names.txt, written by tools/make-art, read by the core's
    // cardFaceName): "Schneemann".
    static QString faceName(int picture);

private:
    struct PixelsTag {};
    // premultiplied: ready pixels of 4 × 8 pictures, drawn for side / 100.
    CardImages(const QImage &premultiplied, PixelsTag);

    QImage masked_; // premultiplied ARGB, alpha 0 where the mask is set, else 255
    int side_ = PictureSize;
};
