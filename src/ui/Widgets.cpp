#include "Widgets.h"

#include <QMouseEvent>
#include <QPainter>

void ClickableWidget::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

void ClickableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasPressed = std::exchange(pressed_, false);
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
        onClick_();
}

TextLabel::TextLabel(const QString &objectName, const QString &text, const QFont &font, QWidget *parent)
    : ClickableWidget(parent)
{
    setObjectName(objectName);
    setFont(font);
    setText(text);
}

void TextLabel::setText(const QString &text)
{
    text_ = text;
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text_), metrics.height());
    update();
}

void TextLabel::setTextColor(const QColor &color)
{
    color_ = color;
    update();
}

void TextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(0, QFontMetrics(font()).ascent(), text_);
}

CellImage::CellImage(const QString &objectName, QWidget *parent)
    : ClickableWidget(parent)
{
    setObjectName(objectName);
}

QImage &CellImage::bitmap()
{
    if (bitmap_.isNull()) {
        bitmap_ = QImage(size(), QImage::Format_RGB32);
        bitmap_.fill(Qt::white);
    }
    return bitmap_;
}

void CellImage::paintEvent(QPaintEvent *)
{
    if (bitmap_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, bitmap_);
}

PictureBox::PictureBox(const QString &objectName, const QRect &box, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    setGeometry(box);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRect PictureBox::fittedRect(const QSize &picture, const QSize &box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    // Compare the two aspect ratios in whole numbers; widths and heights round down.
    const qint64 pw = picture.width(), ph = picture.height(), bw = box.width(), bh = box.height();
    int w = 0, h = 0;
    if (pw * bh >= ph * bw) {
        w = box.width();
        h = static_cast<int>(ph * bw / pw);
    } else {
        h = box.height();
        w = static_cast<int>(pw * bh / ph);
    }
    return QRect((box.width() - w) / 2, (box.height() - h) / 2, w, h);
}

void PictureBox::adopt(const QImage &picture)
{
    target_ = fittedRect(picture.size(), size());
    picture_ = target_.size() == picture.size()
                   ? picture.convertToFormat(QImage::Format_RGB32)
                   : picture.scaled(target_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
}

void PictureBox::paintEvent(QPaintEvent *)
{
    // Loading at the first paint rather than at show: a box that lies under
    // opaque widgets, as the game background does under the cells at the
    // start, gets no paint event until part of it can be seen.
    if (loader_)
        adopt(std::exchange(loader_, nullptr)());
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(target_.topLeft(), picture_);
}
