// Window position arguments that no shell would type: 1 MiB long, control
// characters, digits of other scripts. A bad one is ignored with one warning
// line that does not repeat it; the window still opens and the good one applies.
#include "../ui/QtTestMain.h"
#include "FramePlacement.h"
#include "Unit1.h"

#include <QScopeGuard>
#include <QTest>

#include <cstdlib>
#include <limits>
#include <memory>

namespace {

QStringList warnings;

void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        warnings << message;
}

bool isOnePrintableLine(const QString &line)
{
    for (const QChar c : line) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return !line.isEmpty();
}

// An ignored edge keeps the place the window takes without arguments: its
// frame centred on the screen.
constexpr int Centred = std::numeric_limits<int>::min();

} // namespace

class HostileWindowTest : public QObject {
    Q_OBJECT

private slots:
    void badPositionArgumentsAreIgnoredOneLineEach_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<int>("complaints");
        const QString oneMiBOfDigits(1 << 20, u'9');
        QTest::newRow("left: 1 MiB of digits") << oneMiBOfDigits << "200" << QPoint(Centred, 200) << 1;
        QTest::newRow("top: 1 MiB of letters") << "100" << QString(1 << 20, u'x') << QPoint(100, Centred) << 1;
        QTest::newRow("left: 1 MiB of zeros, then 5") << QString(1 << 20, u'0') + "5" << "200" << QPoint(5, 200) << 0;
        QTest::newRow("terminal escape sequence") << "\x1b[31m5" << "200" << QPoint(Centred, 200) << 1;
        QTest::newRow("line break between digits") << "12\n34" << "200" << QPoint(Centred, 200) << 1;
        QTest::newRow("tab before digits") << "\t5" << "200" << QPoint(Centred, 200) << 1;
        QTest::newRow("NUL between digits") << QString::fromUtf16(u"5\u0000" "6", 3) << "200" << QPoint(Centred, 200) << 1;
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf16(u"\u0663\u0661\u0662") << "200" << QPoint(Centred, 200)
                                             << 1;
        QTest::newRow("full-width digits") << QString::fromUtf16(u"\uFF11\uFF12") << "200" << QPoint(Centred, 200) << 1;
        // What a byte that is no UTF-8 becomes on the way into QStringList.
        QTest::newRow("replacement character after digits") << QString::fromUtf16(u"12\uFFFD") << "200"
                                                             << QPoint(Centred, 200) << 1;
        QTest::newRow("both bad") << "\x07" << "\r" << QPoint(Centred, Centred) << 2;
    }
    void badPositionArgumentsAreIgnoredOneLineEach()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(QPoint, position);
        QFETCH(int, complaints);
        warnings.clear();
        const auto previous = qInstallMessageHandler(recordWarning);
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        TForm1 form(QStringLiteral("www.zendavo.de"));
        form.setPositionArguments({QStringLiteral("duplora"), left, top});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // A good edge is applied exactly. An ignored one stays centred; the offscreen
        // platform's made-up frame of 2 pixels a side, which it keeps on the
        // screen, may shift it by that much (the real frame is checked under X).
        const QPoint centred = FramePlacement::centredOnScreen(form.frameGeometry().size());
        const auto near = [](int edge, int wanted) { return std::abs(edge - wanted) <= 2; };
        QTRY_VERIFY(near(form.pos().x(), position.x() == Centred ? centred.x() : position.x())
                    && near(form.pos().y(), position.y() == Centred ? centred.y() : position.y()));
        if (position.x() != Centred)
            QCOMPARE(form.pos().x(), position.x());
        if (position.y() != Centred)
            QCOMPARE(form.pos().y(), position.y());
        QCOMPARE(form.rules().state().Attempts, 0); // the game was set up all the same
        const QStringList complaintsSeen = warnings.filter(QStringLiteral("command-line argument"));
        QCOMPARE(complaintsSeen.size(), complaints);
        for (const QString &line : complaintsSeen) {
            QVERIFY2(isOnePrintableLine(line), qPrintable(line));
            QVERIFY(line.size() <= 200);
            QVERIFY(left.size() < 3 || !line.contains(left));
            QVERIFY(top.size() < 3 || !line.contains(top));
        }
    }
};

DUPLORA_TEST_MAIN(HostileWindowTest)
#include "HostileWindowTest.moc"
