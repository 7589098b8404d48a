#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

// What the next modal window showed, for a test that goes on after a modal box
// or dialog. It owns the watch that closeNextModal starts: the watch ends with
// it, so a modal that never came cannot make a later one write into a test
// that has finished.
struct ModalSeen {
    ModalSeen() = default;
    ModalSeen(const ModalSeen &) = delete;
    ModalSeen &operator=(const ModalSeen &) = delete;

    QString windowTitle;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool seen = false;
    std::unique_ptr<QTimer> poll;
};

// Closes the next modal window that opens while seen lives, and keeps in seen
// what it showed; inspect, when given, sees the window first.
inline void closeNextModal(ModalSeen &seen, std::function<void(QWidget *)> inspect = {})
{
    seen.poll = std::make_unique<QTimer>();
    QObject::connect(seen.poll.get(), &QTimer::timeout, seen.poll.get(), [&seen, inspect] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        seen.poll->stop();
        seen.seen = true;
        seen.windowTitle = modal->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen.text = box->text();
            seen.icon = box->icon();
            for (auto *button : box->buttons())
                seen.buttons << button->text();
        }
        if (inspect)
            inspect(modal);
        modal->close();
    });
    seen.poll->start(10);
}
