#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Records what Qt's logging receives while it lives (and passes nothing on), so
// that a test can see which category said what, at which level.
class MessageRecorder {
public:
    struct Message {
        QString category;
        QtMsgType type;
        QString text;

        bool operator==(const Message &) const = default;
    };

    MessageRecorder() : previous_(qInstallMessageHandler(record)) { current() = this; }
    ~MessageRecorder()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QList<Message> messages;

    // The messages of one category.
    QList<Message> of(const QString &category) const
    {
        QList<Message> found;
        for (const Message &message : messages) {
            if (message.category == category)
                found << message;
        }
        return found;
    }

private:
    static MessageRecorder *&current()
    {
        static MessageRecorder *recorder = nullptr;
        return recorder;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (MessageRecorder *recorder = current())
            recorder->messages << Message{QString::fromUtf8(context.category), type, text};
    }

    QtMessageHandler previous_;
};

inline char *toString(const MessageRecorder::Message &message)
{
    return qstrdup(QStringLiteral("%1 [%2] %3").arg(message.category).arg(int(message.type)).arg(message.text).toUtf8());
}
