#include "CardImages.h"

#include "ArtPixels.h"

#include <QFile>
#include <QPainter>

#include <cassert>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

QImage resource(const QString &path)
{
    QImage image(path);
    if (image.isNull())
        throw std::runtime_error(("missing picture " + path).toStdString());
    return image;
}

// Each picture of the strip on its own, brought to side × side pixels: the
// colours smoothly, the mask pixel for pixel, so that it stays one bit.
std::pair<QImage, QImage> resampled(const QImage &strip, const QImage &mask, int from, int side)
{
    QImage colours(CardImages::PerRow * side, strip.height() / from * side, QImage::Format_RGB32);
    QImage bits(colours.size(), QImage::Format_RGB32);
    const QImage maskColours = mask.convertToFormat(QImage::Format_RGB32);
    {
        QPainter toColours(&colours), toBits(&bits);
        for (int row = 0; row < strip.height() / from; ++row) {
            for (int column = 0; column < CardImages::PerRow; ++column) {
                const QRect source(column * from, row * from, from, from);
                const QPoint target(column * side, row * side);
                toColours.drawImage(target, strip.copy(source).scaled(side, side, Qt::IgnoreAspectRatio,
                                                                       Qt::SmoothTransformation));
                toBits.drawImage(target, maskColours.copy(source).scaled(side, side));
            }
        }
    }
    return {colours, bits};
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
{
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
    auto &set = sets[side];
    if (!set) {
        const int scale = ArtPixels::sourceScale(devicePixelRatio);
        const QString strip = ArtPixels::atScale(QStringLiteral(":/assets/cards.png"), scale);
        const QString mask = ArtPixels::atScale(QStringLiteral(":/assets/cards-mask.png"), scale);
        if (side == scale * PictureSize) {
            set = std::make_unique<const CardImages>(resource(strip), resource(mask));
        } else {
            const auto [colours, bits] = resampled(resource(strip), resource(mask), scale * PictureSize, side);
            set = std::make_unique<const CardImages>(colours, bits);
        }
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
    // Read when assistive technology first asks, not at start-up.
    static const QStringList names = [] {
        QFile file(QStringLiteral(":/assets/card-names.txt"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("missing the card names");
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }();
    assert(names.size() == Count - 1);
    return picture >= 1 && picture < Count ? names.value(picture - 1) : QString();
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
        painter.drawImage(QPoint(0, 0), masked_, source);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, PictureSize, PictureSize), masked_, source);
    }
}
