/*
 * Hands the ticks of a Qt basic timer to a callback, from a start to the next stop.
 */
#include "WindowTimer.h"

#include <QTimerEvent>

WindowTimer::WindowTimer(std::chrono::milliseconds interval, std::function<void()> onTick, QObject *parent)
    : QObject(parent)
    , interval_(interval)
    , onTick_(std::move(onTick))
{
}

void WindowTimer::start()
{
    if (!timer_.isActive())
        timer_.start(static_cast<int>(interval_.count()), Qt::PreciseTimer, this);
}

void WindowTimer::stop()
{
    timer_.stop();
}

void WindowTimer::timerEvent(QTimerEvent *event)
{
    // The base class gets the events of other timers on this object.
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    onTick_();
}
