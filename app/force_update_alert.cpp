#include "app/force_update_alert.h"

#include <QMessageBox>
#include <QPushButton>

ForceUpdateAlert::Choice ForceUpdateAlert::run(const QString &message, const QString &informativeText)
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Critical);
    alert.setWindowTitle(QStringLiteral("Velmora"));
    alert.setText(message);
    alert.setInformativeText(informativeText);
    QPushButton *download = alert.addButton(downloadButton, QMessageBox::AcceptRole);
    QPushButton *quit = alert.addButton(quitButton, QMessageBox::RejectRole);
    alert.setDefaultButton(download);
    alert.setEscapeButton(quit);
    alert.exec();
    return alert.clickedButton() == download ? Choice::downloadUpdate : Choice::quit;
}
