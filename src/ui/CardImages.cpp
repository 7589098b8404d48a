#include "CardImages.h"

#include "ArtPixels.h"

#include <QPainter>

#include <cassert>
#include <stdexcept>

CardImages::CardImages(const QImage &strip, const QImage &mask)
{
    if (strip.isNull() || mask.size() != strip.size())
        throw std::runtime_error("card image set: strip and mask do not match");
    masked_ = strip.convertToFormat(QImage::Format_ARGB32);
    // A set mask pixel (white) makes the picture's pixel transparent.
    const QImage bits = mask.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < masked_.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(masked_.scanLine(y));
        const uchar *maskRow = bits.constScanLine(y);
        for (int x = 0; x < masked_.width(); ++x)
            row[x] = maskRow[x] > 127 ? 0u : (row[x] | 0xff000000u);
    }
    masked_ = masked_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

CardImages::CardImages(const QImage &premultiplied, PixelsTag)
    : masked_(premultiplied)
{
}

const CardImages &CardImages::builtIn()
{
    // Ready to draw as embedded: drawing from it never writes, so it is never copied.
    static const CardImages set(ArtPixels::cardStrip(), PixelsTag{});
    return set;
}

QRect CardImages::sourceRect(int picture)
{
    return {picture % PerRow * PictureSize, picture / PerRow * PictureSize, PictureSize, PictureSize};
}

void CardImages::draw(QImage &bitmap, int picture) const
{
    assert(picture >= 0 && picture < Count);
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(0, 0), masked_, sourceRect(picture));
}
