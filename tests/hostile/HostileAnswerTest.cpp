// The longest answers that the score post accepts, the whole way from a server
// on 127.0.0.1 through the real form post and the score dialog into the
// protocol panel, shown and painted: each must cost the game at most a few MiB.
// An answer of line feeds alone is the worst, one protocol line per byte.
#include "../ui/ModalWatcher.h"
#include "../ui/QtTestMain.h"
#include "LoopbackServer.h"
#include "PeakMemory.h"
#include "ScorePost.h"
#include "ScoreSettings.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

namespace {

constexpr int Cap = 64 * 1024;

// AddressSanitizer keeps freed memory in quarantine and pads every block: the
// peak then says nothing about the game's. The path runs all the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PeakIsTheGames = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool PeakIsTheGames = false;
#else
constexpr bool PeakIsTheGames = true;
#endif
#else
constexpr bool PeakIsTheGames = true;
#endif

} // namespace

class HostileAnswerTest : public QObject {
    Q_OBJECT

private slots:
    void longestAcceptedAnswersCostAFewMiB_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("lines"); // protocol lines the answer makes
        QTest::newRow("line feeds") << QByteArray(Cap, '\n') << Cap + 1;
        QTest::newRow("CR LF pairs") << QByteArray(Cap, '\r').replace("\r\r", "\r\n") << Cap / 2 + 1;
        QTest::newRow("one line") << QByteArray(Cap, 'x') << 1;
        QTest::newRow("lines of 15 characters") << QByteArray("Platz 3 von 10\n").repeated(Cap / 15) << Cap / 15 + 1;
    }
    void longestAcceptedAnswersCostAFewMiB()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, lines);
        const LoopbackServer server(LoopbackServer::Script{
            .answer = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
                      + body.toStdString()});
        const Settings settings = scoreSettings(server.baseAddress(), "Gehe1m§x€Z");
        TForm1 form(QStringLiteral("www.zendavo.de"));
        auto *dialog = new TForm2(&form, QStringLiteral("www.zendavo.de"),
                                  form.scoreSending([&](std::int32_t attempts, std::int32_t seconds,
                                                        const std::string &name) {
                                      return postScore(settings, attempts, seconds, name);
                                  }));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The protocol is made behind the board's first frame.
        QTRY_VERIFY(form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1")));
        auto *memo = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
        dialog->show();
        dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Max"));
        // Once, so that loading libcurl and showing the panel are not counted.
        form.FormKeyDown(Qt::Key_P, Qt::ControlModifier);
        QCoreApplication::processEvents();
        form.FormKeyDown(Qt::Key_P, Qt::ControlModifier);
        postScore(settings, 0, 0, "Max");
        const qsizetype before = memo->toPlainText().count(u'\n');

        const PeakMemory memory;
        QElapsedTimer clock;
        clock.start();
        dialog->Label4Click();
        const qint64 insertMs = clock.restart();
        form.FormKeyDown(Qt::Key_P, Qt::ControlModifier); // the panel shows the end of the answer
        memo->viewport()->repaint();
        const qint64 showMs = clock.elapsed();
        const long growthKiB = memory.growthKiB();

        qInfo("%s: %d lines; inserted in %lld ms, shown in %lld ms; peak +%ld KiB", QTest::currentDataTag(), lines,
              insertMs, showMs, growthKiB);
        QCOMPARE(memo->toPlainText().count(u'\n') - before, lines);
        QVERIFY(!dialog->isVisible());
        if (PeakIsTheGames)
            QVERIFY2(growthKiB < 8 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growthKiB)));
    }
};

DUPLORA_TEST_MAIN(HostileAnswerTest)
#include "HostileAnswerTest.moc"
