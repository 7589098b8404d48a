#include "StartupTrace.h"

#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <ctime>
#include <optional>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcStartup, "duplora.startup", QtWarningMsg)

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point mainStart;

// Milliseconds since the kernel started this process: field 22 of
// /proc/self/stat, in clock ticks since boot, against the boot-time clock.
std::optional<double> msSinceProcessStart()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name in field 2 may hold blanks; the fields after it may not.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr qsizetype startTimeField = 22 - 3; // fields 3.. follow the name
    if (fields.size() <= startTimeField)
        return std::nullopt;
    bool ok = false;
    const double startTicks = fields[startTimeField].toDouble(&ok);
    timespec now{};
    if (!ok || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double nowMs = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void report()
{
    const Clock::time_point now = Clock::now();
    const double afterMain = std::chrono::duration<double, std::milli>(now - mainStart).count();
    const double steady = std::chrono::duration<double>(now.time_since_epoch()).count();
    const std::optional<double> afterStart = msSinceProcessStart();
    qCInfo(lcStartup, "first frame %.1f ms after main, %s ms after process start; steady clock %.6f s", afterMain,
           afterStart ? QByteArray::number(*afterStart, 'f', 0).constData() : "?", steady);
}

// Watches the paint events of one widget until the first complete frame.
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(QWidget *widget, std::function<bool()> complete, std::function<void()> then)
        : QObject(widget)
        , widget_(widget)
        , complete_(std::move(complete))
        , then_(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != widget_ || event->type() != QEvent::Paint || !onScreen() || (complete_ && !complete_()))
            return false;
        widget_->removeEventFilter(this);
        // The paint event comes before the backing store is flushed; a queued
        // call runs after the whole frame has gone to the window.
        QTimer::singleShot(0, this, [this] {
            if (lcStartup().isInfoEnabled())
                report();
            deleteLater();
            if (then_)
                then_();
        });
        return false;
    }

private:
    bool onScreen() const
    {
        const QWindow *window = widget_->window()->windowHandle();
        return window && window->isExposed();
    }

    QWidget *widget_;
    std::function<bool()> complete_;
    std::function<void()> then_;
};

} // namespace

void StartupTrace::markMain()
{
    mainStart = Clock::now();
}

void StartupTrace::afterFirstFrame(QWidget *lastPainted, std::function<bool()> complete, std::function<void()> then)
{
    if (!lcStartup().isInfoEnabled() && !then)
        return;
    new FirstFrameProbe(lastPainted, std::move(complete), std::move(then)); // owned by the widget
}
