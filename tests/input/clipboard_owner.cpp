// A separate X client that owns the clipboard with the formats it is given
// (clipboard_owner MIME=FILE... or MIME=stall), prints "owned" and serves them
// until its standard input closes. A "stall" format is offered but never
// served: asked for it, the owner hangs as an application that stopped
// answering does (it has to be killed).
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class OwnedMimeData : public QMimeData
{
public:
    QStringList stalled;

    QStringList formats() const override { return QMimeData::formats() + stalled; }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        if (stalled.contains(format)) {
            std::printf("asked %s\n", qPrintable(format));
            std::fflush(stdout);
            for (;;)
                pause();
        }
        return QMimeData::retrieveData(format, type);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    auto *mime = new OwnedMimeData;
    for (const QString &arg : app.arguments().mid(1)) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq > 0 && arg.mid(eq + 1) == QLatin1String("stall")) {
            mime->stalled.append(arg.left(eq));
            continue;
        }
        QFile file(arg.mid(eq + 1));
        if (eq <= 0 || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "clipboard_owner: bad argument %s\n", qPrintable(arg));
            return 2;
        }
        mime->setData(arg.left(eq), file.readAll());
    }
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    std::printf("owned\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
