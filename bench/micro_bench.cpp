// Micro-benchmarks of the game's pure work: the deal, MD5 and JPEG decoding.
#include "GameRules.h"
#include "JpegDecoder.h"
#include "MD5.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <string>

namespace {

// A board that shows nothing: SetUpGame costs only the deal and its own work.
class NullBoardView : public BoardView {
public:
    void ShowPicture(int, int) override {}
    void SetClickable(int, bool) override {}
    void HideCell(int) override {}
    void SetAttemptsText(const std::string &) override {}
    void SetTimeText(const std::string &) override {}
    void ShowEndPicture() override {}
    void ShowScoreDialog() override {}
    void ProcessPendingEvents() override {}
    void StartTimer(GameTimer) override {}
    void StopTimer(GameTimer) override {}
    // A fixed screen size keeps the run independent of the machine's display.
    int ScreenWidth() const override { return 1280; }
    int ScreenHeight() const override { return 1024; }
    void AddToProtocol(const std::string &) override {}
};

void SetUpGame(benchmark::State &state)
{
    NullBoardView view;
    GameRules rules(view);
    // The view and the rules are built once, outside the timing; each pass deals again on the
    // state the last one left.
    for (auto _ : state) {
        rules.SetUpGame();
        // Marks the cards as used, so that the compiler cannot drop the deal.
        benchmark::DoNotOptimize(rules.state().Cards.data());
    }
}
BENCHMARK(SetUpGame);

void TextDigest1MiB(benchmark::State &state)
{
    std::string bytes(1 << 20, '\0');
    // Keeps the low byte of each product: 7, 138, then 269 - 256 = 13. As 131 is odd, all 256
    // values occur before the pattern repeats.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(TextDigest(bytes));
    // Widened to 64 bits first: 2048 passes over 1 MiB already exceed a signed 32-bit number.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(TextDigest1MiB);

void DecodeJpeg(benchmark::State &state, const char *name)
{
    // Literal joining needs DUPLORA_ASSETS_DIR to be a string literal itself.
    QFile file(QStringLiteral(DUPLORA_ASSETS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("missing picture");
        return;
    }
    // Read before the loop, so that only decoding is timed, not the disk.
    const QByteArray bytes = file.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJpeg(bytes));
}
BENCHMARK_CAPTURE(DecodeJpeg, background, "background.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeJpeg, end, "end.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeJpeg, logo, "logo.jpg")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
