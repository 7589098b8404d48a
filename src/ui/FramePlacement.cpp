#include "FramePlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <utility>

Q_LOGGING_CATEGORY(lcPlacement, "duplora.placement", QtWarningMsg)

namespace {

// The frame that the window manager is likely to give: that of a window of the
// program that is already framed; none when there is no such window.
QMargins guessedFrame(const QWidget *window)
{
    for (const QWindow *other : QGuiApplication::topLevelWindows()) {
        if (other != window->windowHandle() && other->isExposed()) {
            const QMargins margins = other->frameMargins();
            if (!margins.isNull())
                return margins;
        }
    }
    return {};
}

QSize framed(QSize size, QMargins frame)
{
    return size.grownBy(frame);
}

// Watches the window until its first exposure, then corrects the frame's place
// once. It lives as long as it watches.
class FrameWatcher : public QObject {
public:
    FrameWatcher(QWidget *window, FramePlacement::Rule rule)
        : QObject(window)
        , window_(window)
        , rule_(std::move(rule))
    {
        window->installEventFilter(this);
        watchNativeWindow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window_ && event->type() == QEvent::Show)
            watchNativeWindow();
        if (watched == native_ && event->type() == QEvent::Expose && native_->isExposed() && !exposed_) {
            exposed_ = true;
            // Handled after the expose itself, when every event that came with
            // the mapping (reparenting, frame extents) has been taken in.
            QMetaObject::invokeMethod(this, &FrameWatcher::correct, Qt::QueuedConnection);
            window_->removeEventFilter(this);
        }
        // The window system's answer to a move: a move event, also when the
        // window stays where it was because it stood there already.
        if (watched == native_ && event->type() == QEvent::Move && moving_)
            moved();
        return false;
    }

private:
    void watchNativeWindow()
    {
        if (QWindow *native = window_->windowHandle(); native && native != native_) {
            native_ = native;
            native->installEventFilter(this);
        }
    }

    void correct()
    {
        if (!native_)
            return;
        // The native window's frame, not the widget's: the widget keeps the
        // frame it saw last and may not have taken in the window manager's yet.
        const QRect frame = native_->frameGeometry();
        wanted_ = rule_(frame.size());
        if (frame.topLeft() == wanted_) {
            report();
            return;
        }
        // The move is done when the window system says where the window is (a
        // window manager may take its time); only then is the place reported.
        moving_ = true;
        native_->setFramePosition(wanted_);
    }

    // A move that missed the place was asked with a frame the window manager
    // had not announced yet (its extents can come after the first mapping, on a
    // busy machine in particular): asked again, it lands with the frame now known.
    // A place the window manager keeps refusing is reported where it is.
    void moved()
    {
        if (native_->framePosition() == wanted_ || ++misses_ > MaxMisses) {
            report();
            return;
        }
        native_->setFramePosition(wanted_);
    }

    // Once, after the event loop has sent what this turn asked of the window system.
    void report()
    {
        if (reported_)
            return;
        reported_ = true;
        if (native_)
            native_->removeEventFilter(this);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (lcPlacement().isInfoEnabled() && native_) {
                    const QRect frame = native_->frameGeometry();
                    qCInfo(lcPlacement, "frame of \"%s\" placed at %d,%d (%dx%d)", qUtf8Printable(window_->windowTitle()),
                           frame.x(), frame.y(), frame.width(), frame.height());
                }
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    QWidget *window_;
    QPointer<QWindow> native_;
    FramePlacement::Rule rule_;
    QPoint wanted_;
    bool exposed_ = false;
    bool moving_ = false;
    bool reported_ = false;
    int misses_ = 0;
    static constexpr int MaxMisses = 5;
};

} // namespace

namespace FramePlacement {

void place(QWidget *window, Rule rule)
{
    if (!window->testAttribute(Qt::WA_WState_Created)) {
        // Before the window exists on the screen, a move gives the frame's corner.
        window->move(rule(framed(window->size(), guessedFrame(window))));
    } else {
        // Once it exists, a move before the frame is known places the client area.
        const QMargins frame = guessedFrame(window);
        window->move(rule(framed(window->size(), frame)) + QPoint(frame.left(), frame.top()));
    }
    new FrameWatcher(window, std::move(rule));
}

QPoint centredOnScreen(QSize frameSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->geometry();
    return {area.x() + (area.width() - frameSize.width()) / 2, area.y() + (area.height() - frameSize.height()) / 2};
}

} // namespace FramePlacement
