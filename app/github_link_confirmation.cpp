#include "app/github_link_confirmation.h"

#include "account/auth_state.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <qcorosignal.h>

GitHubLinkConfirmation::GitHubLinkConfirmation(AuthState &state)
    : m_state(state)
{
}

QString GitHubLinkConfirmation::accountLine() const
{
    if (!m_state.isLoggedIn())
        return QStringLiteral("You are not signed in: Velmora will ask you to sign in with Google first and "
                              "link GitHub to that account.");
    const QString who = !m_state.userEmailText().isEmpty() ? m_state.userEmailText() : m_state.userNameText();
    return who.isEmpty() ? QStringLiteral("It will be linked to the Velmora account you are signed in to.")
                         : QStringLiteral("Velmora account: %1").arg(who);
}

QCoro::Task<bool> GitHubLinkConfirmation::ask(QString prompt)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Velmora"), {});
    // Names and addresses are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(prompt + QStringLiteral("\n\n") + accountLine());
    QPushButton *link = box->addButton(linkButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    if (!box)
        co_return false;
    const bool confirmed = box->clickedButton() == link;
    box->deleteLater();
    co_return confirmed;
}
