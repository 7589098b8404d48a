#pragma once

#include <QBasicTimer>
#include <QObject>

#include <chrono>
#include <functional>

// A timer of a window that ticks on the user-interface thread once per
// interval until it is stopped. Starting a stopped timer begins a full
// interval; starting a running timer changes nothing (QTimer::start() would
// restart the interval). A tick never interrupts a running handler.
class WindowTimer : public QObject {
public:
    WindowTimer(std::chrono::milliseconds interval, std::function<void()> onTick, QObject *parent);

    void start();
    void stop();
    bool isRunning() const { return timer_.isActive(); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::chrono::milliseconds interval_;
    std::function<void()> onTick_;
    QBasicTimer timer_;
};
