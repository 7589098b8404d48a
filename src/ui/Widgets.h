#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// A widget that reports a click: the left button pressed and released over it.
class ClickableWidget : public QWidget {
public:
    using QWidget::QWidget;
    void setClickHandler(std::function<void()> handler) { onClick_ = std::move(handler); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> onClick_;
    bool pressed_ = false;
};

// One line of text, exactly as wide as the text and as high as the font's
// line. It keeps its left edge when the text changes.
class TextLabel : public ClickableWidget {
public:
    TextLabel(const QString &objectName, const QString &text, const QFont &font, QWidget *parent);

    QString text() const { return text_; }
    void setText(const QString &text);
    void setTextColor(const QColor &color);
    QColor textColor() const { return color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    QColor color_ = Qt::black;
};

// The picture of a card cell: a 100 × 100 bitmap of its own, made white at its
// first drawing and never cleared after that. Until then it draws nothing, and
// the panel beneath shows.
class CellImage : public ClickableWidget {
public:
    CellImage(const QString &objectName, QWidget *parent);

    QImage &bitmap();
    const QImage &bitmap() const { return bitmap_; }
    // Takes a drawn bitmap of the cell's size, which may be shared: drawing
    // through bitmap() gives the cell a copy of its own first.
    void setBitmap(const QImage &bitmap) { bitmap_ = bitmap; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage bitmap_;
};

// A picture in a box: scaled to the largest size that fits with the aspect
// ratio kept (sizes rounded down) and centred (offsets rounded down). It
// ignores the mouse, so clicks fall through to what lies beneath.
class PictureBox : public QWidget {
public:
    PictureBox(const QString &objectName, const QRect &box, QWidget *parent);

    // The picture comes from a loader the first time any of the box is
    // painted, so pictures that are not seen yet cost nothing at start-up.
    void setPictureLoader(std::function<QImage()> loader) { loader_ = std::move(loader); }

    static QRect fittedRect(const QSize &picture, const QSize &box);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void adopt(const QImage &picture);

    std::function<QImage()> loader_;
    QImage picture_;
    QRect target_;
};
