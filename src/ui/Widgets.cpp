/*
 * Draws the text links, card cells and scaled pictures by hand, and turns mouse and keyboard input
 * into clicks. One event filter on the application keeps a flag on each watched window, telling
 * whether the keyboard was used last. Labels and cells read that flag while painting, so whoever
 * changes it or the focus must also ask for a repaint. Pictures take another path: a loader runs
 * at the first paint, and its result is fitted to the box and kept for later paints.
 */
#include "Widgets.h"

#include "WindowColours.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// Dynamic properties on the top-level window. One that was never set reads as false, so an
// unwatched window is left alone and a new one starts without the mark.
const char *const CuesWatched = "duploraKeyboardCuesWatched";
const char *const CuesShown = "duploraKeyboardCues";

// The keys that move the keyboard focus or use what has it.
bool isFocusKey(const QKeyEvent &event)
{
    // Shift and the keypad modifier are left out of this mask, so Shift+Tab and the keypad's Enter
    // still count.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        return false;
    }
}

bool isActivationKey(const QKeyEvent &event)
{
    // The keypad's Enter carries KeypadModifier, so that bit is removed before the test; Space
    // with Shift does not activate.
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
           && (event.key() == Qt::Key_Space || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

// Sees every key and mouse press of the application before its receiver.
class CuesFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        // Key events also pass through objects that are not widgets, such as the native window;
        // the type test is what makes the cast below valid.
        if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            && watched->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window->property(CuesWatched).toBool()) {
                const bool keyboard = type == QEvent::KeyPress;
                // Any mouse press hides the mark, but only a focus key brings it up; typing a
                // letter leaves it as it was.
                if (!keyboard || isFocusKey(*static_cast<QKeyEvent *>(event)))
                    setShown(window, keyboard);
            }
        }
        // The filter only observes: returning true here would keep the event from its receiver.
        return false;
    }

private:
    static void setShown(QWidget *window, bool shown)
    {
        if (window->property(CuesShown).toBool() == shown)
            return;
        window->setProperty(CuesShown, shown);
        if (QWidget *focus = window->focusWidget())
            focus->update();
    }
};

} // namespace

void KeyboardCues::watch(QWidget *window)
{
    // One filter serves all windows, however often this is called. The application object must
    // exist by then, as it owns the filter.
    static CuesFilter *filter = nullptr;
    if (!filter) {
        filter = new CuesFilter(qApp);
        qApp->installEventFilter(filter);
    }
    window->setProperty(CuesWatched, true);
}

bool KeyboardCues::shown(const QWidget *widget)
{
    return widget->window()->property(CuesShown).toBool();
}

void ClickableWidget::click()
{
    if (onClick_)
        onClick_();
}

void ClickableWidget::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

void ClickableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press and a left release, both on this widget; dragging out before
    // letting go cancels it. The flag is cleared before the handler runs.
    const bool wasPressed = std::exchange(pressed_, false);
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void ClickableWidget::keyPressEvent(QKeyEvent *event)
{
    // One press, one click: a held key does not repeat it, as a held button does not.
    if (isActivationKey(*event) && onClick_) {
        // A repeated press is still consumed, so it does not travel on to the parent. Without a
        // handler the key takes the base class's path.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ClickableWidget::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void ClickableWidget::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool ClickableWidget::showsFocusMark() const
{
    return hasFocus() && KeyboardCues::shown(this);
}

TextLabel::TextLabel(const QString &objectName, const QString &text, const QFont &font, QWidget *parent)
    : ClickableWidget(parent)
{
    setObjectName(objectName);
    setFont(font);
    // Must follow setFont, because setText measures with the current font to size the label.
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
    QColor color = color_;
    if (showsFocusMark()) {
        painter.fillRect(rect(), FocusColour);
        color = FocusTextColour;
    }
    painter.setPen(color);
    // drawText takes the baseline, so the ascent puts the top of the line at 0.
    painter.drawText(0, QFontMetrics(font()).ascent(), text_);
}

CellImage::CellImage(const QString &objectName, QWidget *parent)
    : ClickableWidget(parent)
{
    setObjectName(objectName);
}

QImage &CellImage::bitmap()
{
    // Made white at the cell's size on first use, so the cell needs its size before that. Drawing
    // into the returned image does not repaint the cell; the caller has to ask for it.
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
    if (showsFocusMark()) {
        // Half a pixel centres the 1-wide pen on whole pixels. The inset runs on from one line to
        // the next: widths 2 and 1 would give rings at 0.5, 1.5 and 2.5.
        qreal inset = 0.5;
        for (const layout::FrameLine &line : layout::CardFocusLines) {
            painter.setPen(QPen(qColour(line.colour), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            for (int ring = 0; ring < line.width; ++ring, inset += 1)
                painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        }
    }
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
    // A 200x100 picture in a 100x100 box compares 20000 with 10000, so the width fills the box,
    // the height becomes 50 and the top lies at 25.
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
    // The box is placed in the window's units; the picture gets as many
    // pixels as the screen has there.
    const qreal ratio = devicePixelRatioF();
    target_ = fittedRect(picture.deviceIndependentSize().toSize(), size());
    const QSize pixels(static_cast<int>(std::lround(target_.width() * ratio)),
                       static_cast<int>(std::lround(target_.height() * ratio)));
    // A picture that already has the exact pixel count skips the smooth scaling, which could only
    // blur it.
    picture_ = pixels == picture.size()
                   ? picture.convertToFormat(QImage::Format_RGB32)
                   : picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    // With the ratio set, the image covers target_'s size in window units instead of its raw pixel
    // count.
    picture_.setDevicePixelRatio(ratio);
}

// The loader is emptied as it is taken, so it runs once; if it yields a null image, the box stays
// unpainted.
void PictureBox::paintEvent(QPaintEvent *)
{
    // Loading at the first paint rather than at show: a box that lies under
    // opaque widgets, as the game background does under the cells at the
    // start, gets no paint event until part of it can be seen.
    if (loader_)
        adopt(std::exchange(loader_, nullptr)(devicePixelRatioF()));
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(target_.topLeft(), picture_);
}
