#include "app/github_link_confirmation.h"

#include "account/auth_state.h"
#include "platform/core/log.h"
#include "platform/core/signal_wait.h"

#include <QPushButton>
#include <QWindow>

GitHubLinkConfirmation::GitHubLinkConfirmation(AuthState &state, std::function<QWindow *()> owner)
    : m_state(state)
    , m_owner(std::move(owner))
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

QWindow *GitHubLinkConfirmation::window() const
{
    return m_box && m_box->isVisible() ? m_box->windowHandle() : nullptr;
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
    // Without an owner, Qt makes it transient for its hidden group leader,
    // which the window manager ignores: a click on a Velmora window covers it.
    if (QWindow *owner = m_owner ? m_owner() : nullptr) {
        box->winId();
        box->windowHandle()->setTransientParent(owner);
    }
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
