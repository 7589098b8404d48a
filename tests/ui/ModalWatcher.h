#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

// Closes the next modal window that opens and keeps what it showed, so that a
// test can go on after a modal box or dialog.
struct ModalSeen {
    QString windowTitle;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool seen = false;
};

inline void closeNextModal(ModalSeen &seen, std::function<void(QWidget *)> inspect = {})
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, inspect] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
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
        poll->deleteLater();
    });
    poll->start(10);
}
