#pragma once

#include <QImage>

// The card image set: 28 pictures of 100 × 100, numbered 0 (the card back) to
// 27, held as one strip four pictures wide, with a one-bit mask of the same
// shape in which a set pixel marks the picture's pixel as transparent.
class CardImages {
public:
    static constexpr int PictureSize = 100;
    static constexpr int PerRow = 4;
    static constexpr int Count = 28;

    // strip: RGB, 400 × 800; mask: one bit per pixel, the same size.
    CardImages(const QImage &strip, const QImage &mask);

    // The set that is built into the program (assets/cards.png through
    // assets/cards-mask.png).
    static const CardImages &builtIn();

    // Draws picture 0..27 at (0, 0) of the bitmap through its mask: opaque
    // pixels are copied, transparent ones leave the bitmap's pixel as it was.
    void draw(QImage &bitmap, int picture) const;

    static QRect sourceRect(int picture);

private:
    struct PixelsTag {};
    CardImages(const QImage &premultiplied, PixelsTag);

    QImage masked_; // premultiplied ARGB, alpha 0 where the mask is set, else 255
};
