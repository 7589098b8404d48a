#pragma once

#include <QObject>
#include <QUrl>

// Receives the web-site link instead of a browser:
// QDesktopServices::setUrlHandler("http", &recorder, "open").
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};
