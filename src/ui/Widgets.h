#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// Marks of the keyboard focus are drawn only while the player uses the
// keyboard: from a key press that moves or uses the focus (Tab, the arrows,
// Home, End, Space, Enter) in a window to the next mouse press in it. A mouse
// player never sees one.
namespace KeyboardCues {
// Follows the key and mouse presses in this window from now on.
void watch(QWidget *window);
// True while the window of the widget shows its keyboard cues.
bool shown(const QWidget *widget);
} // namespace KeyboardCues

// A widget that reports a click: the left button pressed and released over it.
// When it takes the keyboard focus, Space or Enter on it is the same click.
class ClickableWidget : public QWidget {
public:
    using QWidget::QWidget;
    void setClickHandler(std::function<void()> handler) { onClick_ = std::move(handler); }
    bool isClickable() const { return static_cast<bool>(onClick_); }
    // What a click does, for the keyboard and for assistive technology.
    void click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // True while the focus mark is to be drawn.
    bool showsFocusMark() const;

private:
    std::function<void()> onClick_;
    bool pressed_ = false;
};

// One line of text, exactly as wide as the text and as high as the font's
// line. It keeps its left edge when the text changes. A label with the focus
// (a link reached with Tab) shows it, while the keyboard is in use, in white
// on the cell frames' dark blue.
class TextLabel : public ClickableWidget {
public:
    TextLabel(const QString &objectName, const QString &text, const QFont &font, QWidget *parent);

    QString text() const { return text_; }
    void setText(const QString &text);
    void setTextColor(const QColor &color);
    QColor textColor() const { return color_; }
    // The control this label names, for assistive technology.
    void setBuddy(QWidget *buddy) { buddy_ = buddy; }
    QWidget *buddy() const { return buddy_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    QColor color_ = Qt::black;
    QWidget *buddy_ = nullptr;
};

// The picture of a card cell: a 100 × 100 bitmap of its own (more pixels on a
// screen with a device pixel ratio above 1), made white at its first drawing
// and never cleared after that. Until then it draws nothing, and the panel
// beneath shows. With the keyboard focus it draws the focus mark, a 3-pixel
// frame, over the bitmap while the keyboard is in use.
class CellImage : public ClickableWidget {
public:
    CellImage(const QString &objectName, QWidget *parent);

    QImage &bitmap();
    const QImage &bitmap() const { return bitmap_; }
    // Takes a drawn bitmap of the cell's size, which may be shared: drawing
    // through bitmap() gives the cell a copy of its own first.
    void setBitmap(const QImage &bitmap) { bitmap_ = bitmap; }

    // The name assistive technology reads ("Karte 12, verdeckt"), made by the
    // window from the rules each time it is asked.
    QString cellName() const { return nameSource_ ? nameSource_() : QString(); }
    void setNameSource(std::function<QString()> source) { nameSource_ = std::move(source); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage bitmap_;
    std::function<QString()> nameSource_;
};

// A picture in a box: scaled to the largest size that fits with the aspect
// ratio kept (sizes rounded down) and centred (offsets rounded down). It
// ignores the mouse, so clicks fall through to what lies beneath. On a
// screen with a device pixel ratio above 1 the picture is drawn with that
// many more pixels.
class PictureBox : public QWidget {
public:
    PictureBox(const QString &objectName, const QRect &box, QWidget *parent);

    // The picture comes from a loader the first time any of the box is
    // painted, so pictures that are not seen yet cost nothing at start-up.
    // The loader gets the device pixel ratio of the screen and may return a
    // picture with more pixels, marked with its own device pixel ratio.
    void setPictureLoader(std::function<QImage(qreal devicePixelRatio)> loader) { loader_ = std::move(loader); }

    static QRect fittedRect(const QSize &picture, const QSize &box);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void adopt(const QImage &picture);

    std::function<QImage(qreal)> loader_;
    QImage picture_;
    QRect target_;
};
