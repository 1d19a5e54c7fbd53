#include "app/force_update_alert.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

ForceUpdateAlert::Choice ForceUpdateAlert::run(const QString &message, const QString &informativeText)
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Critical);
    alert.setWindowTitle(QStringLiteral("Velmora"));
    // The message stands out above its explanation, which gets room to read
    // as a few lines rather than a narrow column.
    alert.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; }"
                                       "QLabel#qt_msgbox_informativelabel { min-width: 300px; }"));
    // The version in the explanation is the service's text: shown as it is,
    // never as markup (a heading, a picture, a link to a local file).
    alert.setTextFormat(Qt::PlainText);
    alert.setText(message);
    alert.setInformativeText(informativeText);
    if (auto *informative = alert.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    QPushButton *download = alert.addButton(downloadButton, QMessageBox::AcceptRole);
    QPushButton *quit = alert.addButton(quitButton, QMessageBox::RejectRole);
    alert.setDefaultButton(download);
    alert.setEscapeButton(quit);
    // A window of ours opened meanwhile (the first window at launch, one a
    // URL asks for) must not end up in front of the alert, which blocks it.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &alert, [&alert](QWindow *focus) {
        if (focus && alert.isVisible() && focus != alert.windowHandle()) {
            alert.raise();
            alert.activateWindow();
        }
    });
    alert.exec();
    return alert.clickedButton() == download ? Choice::downloadUpdate : Choice::quit;
}
