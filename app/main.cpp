#include "platform/build_settings.h"
#include "platform/log.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    vlog::installJournalHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    BuildSettings settings;
    if (const QString problem = BuildSettings::load(settings); !problem.isEmpty()) {
        std::fprintf(stderr, "velmora: %s\n", qUtf8Printable(problem));
        return 2;
    }

    vlog::info(lcApp, "Velmora %s starting", vlog::Public{QApplication::applicationVersion()});
    return app.exec();
}
