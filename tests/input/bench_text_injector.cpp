// How long a paste makes the user wait, by what the clipboard holds: from
// TextInjector::paste to the text being in a real text field of this process,
// and the GUI thread's longest stall meanwhile. Another X client owns the
// clipboard. Each row is pasted at once, and after the clipboard was saved
// while the user speaks (prepare, a second before the paste) as a dictation
// does. The first row, an empty clipboard, is the floor: the keystroke and one
// selection transfer. Run inside the test desktop (scripts/bench.sh).
#include "engine/text_injector.h"
#include "tests/support/clipboard_owner_process.h"
#include "tests/support/gui_stall_probe.h"
#include "tests/support/timing.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

struct Row {
    const char *name;
    ClipboardOwnerProcess::Formats formats;
    QStringList stalled;
};

QByteArray text(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes);
    while (out.size() < bytes)
        out += "The quick brown fox jumps over the lazy dog. ";
    out.truncate(bytes);
    return out;
}

QByteArray noise(qsizetype bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(out.data()), bytes / 4);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QLineEdit field;
    field.resize(400, 40);
    field.show();
    if (!QTest::qWaitForWindowExposed(&field)) {
        std::fprintf(stderr, "bench_text_injector: no window\n");
        return 1;
    }
    TextInjector injector;
    GuiStallProbe probe;

    const QList<Row> rows = {
        {"empty clipboard (floor)", {}, {}},
        {"1 KB text", {{QStringLiteral("text/plain"), text(1024)}}, {}},
        {"1 MB text", {{QStringLiteral("text/plain"), text(1 << 20)}}, {}},
        {"1 MB text + 30 MB image",
         {{QStringLiteral("text/plain"), text(1 << 20)}, {QStringLiteral("image/png"), noise(30 << 20)}},
         {}},
        {"text + a format never served",
         {{QStringLiteral("text/plain"), text(64)}},
         {QStringLiteral("image/png")}},
    };

    std::printf("Text injector: paste -> text in a text field of this process, and the GUI thread's\n"
                "longest stall meanwhile, by what another client's clipboard holds (median of 3)\n\n");
    std::printf("%-32s %25s %25s\n%-32s %12s %12s %12s %12s\n", "", "pasted at once", "saved while speaking",
                "clipboard", "wait ms", "GUI stall ms", "wait ms", "GUI stall ms");
    const int runs = 3;
    for (const Row &row : rows) {
        std::printf("%-32s", row.name);
        for (const bool prepared : {false, true}) {
            QList<double> waits;
            QList<double> stalls;
            for (int run = 0; run < runs; ++run) {
                ClipboardOwnerProcess owner(QStringLiteral(CLIPBOARD_OWNER));
                if (row.formats.isEmpty() && row.stalled.isEmpty()) {
                    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
                } else if (!owner.start(row.formats, row.stalled)) {
                    std::fprintf(stderr, "bench_text_injector: the clipboard owner did not start\n");
                    return 1;
                }
                field.clear();
                field.activateWindow();
                field.setFocus();
                if (!QTest::qWaitForWindowActive(&field))
                    return 1;
                if (prepared) {
                    injector.prepare();
                    QTest::qWait(1000);
                }
                const QString dictated = QStringLiteral("dictated %1").arg(run);
                QElapsedTimer timer;
                probe.start();
                timer.start();
                injector.paste(dictated);
                if (!QTest::qWaitFor([&] { return field.text() == dictated; }, 20000)) {
                    std::fprintf(stderr, "bench_text_injector: the paste did not arrive (%s)\n", row.name);
                    return 1;
                }
                waits.append(double(timer.nsecsElapsed()) / 1e6);
                probe.stop();
                stalls.append(probe.longestStallMs());
                // Let the restore run before the owner goes.
                QTest::qWait(int(TextInjector::restoreDelay.count()) + 300);
            }
            std::printf(" %12.1f %12.1f", median(waits), median(stalls));
        }
        std::printf("\n");
    }
    return 0;
}
