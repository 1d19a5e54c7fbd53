#include "app/github_link_confirmation.h"

#include "account/auth_state.h"
#include "platform/core/log.h"
#include "platform/core/signal_wait.h"

#include <QPushButton>

GitHubLinkConfirmation::GitHubLinkConfirmation(AuthState &state)
    : m_state(state)
{
}

QString GitHubLinkConfirmation::accountName() const
{
    return !m_state.userEmailText().isEmpty() ? m_state.userEmailText() : m_state.userNameText();
}

QString GitHubLinkConfirmation::accountLine() const
{
    if (!m_state.isLoggedIn())
        return QStringLiteral("You are not signed in: Velmora will ask you to sign in with Google first and "
                              "link GitHub to that account.");
    return QStringLiteral("Velmora account: %1").arg(accountName());
}

bool GitHubLinkConfirmation::bringToFront()
{
    if (!m_box || !m_box->isVisible())
        return false;
    m_box->raise();
    m_box->activateWindow();
    return true;
}

QCoro::Task<bool> GitHubLinkConfirmation::ask(QString prompt)
{
    // Right after a start (a link URL that started Velmora) the account's
    // profile may not have arrived: the question waits for it, so that it
    // always names the account the user agrees to link to.
    if (m_state.isLoggedIn() && m_state.userEmailText().isEmpty())
        co_await m_state.loadUserInfo();
    if (m_state.isLoggedIn() && accountName().isEmpty()) {
        vlog::error(lcApp, "GitHub linking not offered: the signed-in account could not be named");
        co_return false;
    }

    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Velmora"), {});
    // Names and addresses are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(prompt + QStringLiteral("\n\n") + accountLine());
    QPushButton *link = box->addButton(linkButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->open();
    m_box = box;
    co_await SignalWait(box.data(), &QDialog::finished);
    if (!box)
        co_return false;
    const bool confirmed = box->clickedButton() == link;
    box->deleteLater();
    co_return confirmed;
}
