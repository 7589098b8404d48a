/*
 * Holds the card pictures as one premultiplied strip and draws single pictures from it into cell
 * bitmaps. A set comes either from a strip and its mask, joined here into one alpha channel, or
 * from ready pixels that already carry it. The built-in sets are made on demand, kept for the rest
 * of the program and handed out by reference. The side of a picture in pixels ties the parts
 * together: it selects the set, sets the strip's device pixel ratio and locates the source square
 * in draw().
 */
#include "CardImages.h"

#include "ArtPixels.h"
#include "CardNames.h"

#include <QPainter>

#include <cassert>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

// Each picture of a ready strip on its own, brought to side × side pixels
// smoothly, then made opaque or transparent again, pixel by pixel, as the
// one-bit mask has it: transparent where less than half remains.
QImage resampled(const QImage &premultiplied, int from, int side)
{
    // For ratio 1.5 the 800 × 1600 strip, with from 200 and side 150, becomes 600 × 1200.
    QImage strip(CardImages::PerRow * side, premultiplied.height() / from * side, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    {
        QPainter painter(&strip);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int row = 0; row < premultiplied.height() / from; ++row) {
            for (int column = 0; column < CardImages::PerRow; ++column) {
                // Each picture is cut out before scaling, so that smoothing cannot mix in pixels
                // of its neighbours.
                const QImage picture = premultiplied.copy(column * from, row * from, from, from);
                painter.drawImage(QPoint(column * side, row * side),
                                  picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
        }
    }
    // Alpha can be raised to 255 only on straight colours: a white pixel at alpha 128 is stored
    // premultiplied as 128 grey and would stay grey.
    QImage straight = strip.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(straight.scanLine(y));
        for (int x = 0; x < straight.width(); ++x)
            row[x] = qAlpha(row[x]) < 128 ? 0u : (row[x] | 0xff000000u);
    }
    return straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

CardImages::CardImages(const QImage &strip, const QImage &mask)
{
    if (strip.isNull() || mask.size() != strip.size() || strip.width() % PerRow != 0)
        throw std::runtime_error("card image set: strip and mask do not match");
    side_ = strip.width() / PerRow;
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
    masked_.setDevicePixelRatio(qreal(side_) / PictureSize);
}

CardImages::CardImages(const QImage &premultiplied, PixelsTag)
    : masked_(premultiplied)
    , side_(premultiplied.width() / PerRow)
{
    masked_.setDevicePixelRatio(qreal(side_) / PictureSize);
}

const CardImages &CardImages::builtIn()
{
    // Ready to draw as embedded: drawing from it never writes, so it is never copied.
    static const CardImages set(ArtPixels::cardStrip(), PixelsTag{});
    return set;
}

int CardImages::sideFor(qreal devicePixelRatio)
{
    return std::max(1, static_cast<int>(std::lround(PictureSize * devicePixelRatio)));
}

const CardImages &CardImages::builtIn(qreal devicePixelRatio)
{
    const int side = sideFor(devicePixelRatio);
    if (side == PictureSize)
        return builtIn();
    static std::map<int, std::unique_ptr<const CardImages>> sets;
    // The key is the rounded side, so ratios that round to the same side share a set. If making
    // one throws, the entry stays null and the next call tries again.
    auto &set = sets[side];
    if (!set) {
        const int scale = ArtPixels::sourceScale(devicePixelRatio);
        const QImage pixels = scale == 1 ? ArtPixels::cardStrip() : ArtPixels::cardStrip(scale);
        // Ratio 2 gives side 200, which is the 2x art as it stands; ratio 1.5 gives 150 and is
        // scaled down from 200.
        const QImage strip = side == scale * PictureSize ? pixels : resampled(pixels, scale * PictureSize, side);
        set.reset(new CardImages(strip, PixelsTag{}));
    }
    return *set;
}

QImage CardImages::blankBitmap() const
{
    QImage bitmap(side_, side_, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    bitmap.setDevicePixelRatio(masked_.devicePixelRatio());
    return bitmap;
}

QString CardImages::faceName(int picture)
{
    const std::string_view name = cardFaceName(picture);
    return name.empty() ? QString() : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QRect CardImages::sourceRect(int picture)
{
    return {picture % PerRow * PictureSize, picture / PerRow * PictureSize, PictureSize, PictureSize};
}

void CardImages::draw(QImage &bitmap, int picture) const
{
    assert(picture >= 0 && picture < Count);
    const QRect source = side_ == PictureSize
                             ? sourceRect(picture)
                             : QRect(picture % PerRow * side_, picture / PerRow * side_, side_, side_);
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (bitmap.width() == side_) {
        // Source and target have the same pixel count here, so the picture is copied one to one;
        // the other branch fills 100 × 100 logical units, which the bitmap's own ratio turns into
        // pixels.
        painter.drawImage(QPoint(0, 0), masked_, source);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, PictureSize, PictureSize), masked_, source);
    }
}
