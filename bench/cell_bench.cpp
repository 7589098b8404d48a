// Two measures of the main window, printed as one JSON object on stdout:
//  - ShowPicture: the time of each call (draw one card into its cell and
//    repaint the cell synchronously), faces and backs alternating over all 54
//    cells, as median and 99th percentile;
//  - what each tick of the play clock repaints: the paint events and the area
//    of the window they cover, after one card has been clicked so that the
//    clock runs.
// Usage: cell_bench [CALLS [CLOCK_SECONDS]]   (defaults 2000 and 5; 0 seconds: no clock)
#include "Application.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop for a while.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

qint64 areaOf(const QRegion &region)
{
    qint64 area = 0;
    for (const QRect &rect : region) // the rectangles of a region never overlap
        area += qint64(rect.width()) * rect.height();
    return area;
}

// Collects the paint events of one window, grouped by the play clock's value
// at the time, in the window's coordinates.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(const TForm1 &form)
        : form_(form)
    {
    }

    struct Tick {
        int paintEvents = 0;
        QRegion area;
    };
    std::map<int, Tick> ticks;
    std::set<QString> widgets;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() != &form_)
            return false;
        Tick &tick = ticks[form_.rules().seconds()];
        ++tick.paintEvents;
        tick.area += static_cast<QPaintEvent *>(event)->region().translated(widget->mapTo(&form_, QPoint()));
        widgets.insert(widget->objectName());
        return false;
    }

private:
    const TForm1 &form_;
};

} // namespace

int main(int argc, char *argv[])
{
    DuploraApplication application(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int clockSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5; // 0: no clock

    TForm1 form(QStringLiteral("www.example.org"));
    form.show();
    QElapsedTimer waited;
    waited.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed())) {
        if (waited.elapsed() > 20000) {
            std::fprintf(stderr, "cell_bench: the window was never exposed\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    runFor(300); // the first frame and whatever follows it

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const int position = 1 + (i / 2) % GameRules::CellCount;
        const int picture = i % 2 ? 0 : 1 + (i / 2) % GameRules::PairCount;
        const auto start = Clock::now();
        form.ShowPicture(position, picture);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        QCoreApplication::processEvents(); // as between two clicks
    }
    for (int p = 1; p <= GameRules::CellCount; ++p)
        form.ShowPicture(p, 0);

    // One click starts the play clock; then only its ticks should paint.
    form.Image42Click(form.findChild<QObject *>(QStringLiteral("Image1")));
    runFor(200);
    PaintRecorder recorder(form);
    application.installEventFilter(&recorder);
    if (clockSeconds > 0)
        runFor(clockSeconds * 1000 + 300);
    application.removeEventFilter(&recorder);
    recorder.ticks.erase(0); // paints before the first tick belong to the click

    std::vector<double> events, areas;
    for (const auto &[second, tick] : recorder.ticks) {
        events.push_back(tick.paintEvents);
        areas.push_back(static_cast<double>(areaOf(tick.area)));
    }
    QStringList widgets(recorder.widgets.begin(), recorder.widgets.end());
    std::printf("{\"platform\": \"%s\", \"calls\": %d, \"median_us\": %.2f, \"p99_us\": %.2f, "
                "\"ticks\": %zu, \"paint_events_per_tick\": %.1f, \"area_per_tick\": %.0f, "
                "\"max_area_per_tick\": %.0f, \"window_area\": %d, \"widgets\": \"%s\"}\n",
                qPrintable(QGuiApplication::platformName()), calls, percentile(times, 0.5), percentile(times, 0.99),
                recorder.ticks.size(), events.empty() ? 0.0 : percentile(events, 0.5),
                areas.empty() ? 0.0 : percentile(areas, 0.5), areas.empty() ? 0.0 : percentile(areas, 1.0),
                TForm1::ClientSize.width() * TForm1::ClientSize.height(), qPrintable(widgets.join(u' ')));
    return 0;
}
