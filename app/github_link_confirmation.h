#pragma once

#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>

class AuthState;
class QWindow;

// Asks the user whether to link a GitHub account, in a dialog that names the
// action and the Velmora account it applies to. Cancel is the default, so a
// link request from a web page goes nowhere unless the user agrees.
class GitHubLinkConfirmation
{
public:
    // owner: Velmora's window in front, or null; the dialog belongs to it, so
    // the window manager keeps the dialog above it while it waits.
    explicit GitHubLinkConfirmation(AuthState &state, std::function<QWindow *()> owner = {});

    // True when the user chose to link. Waits for the signed-in account's
    // e-mail (or name) first; false, without asking, when none can be had.
    QCoro::Task<bool> ask(QString prompt);

    static inline const QString linkButton = QStringLiteral("Link GitHub Account");

    // The line that names the account the link applies to.
    QString accountLine() const;

    // The question's window while it waits for the answer; null otherwise.
    QWindow *window() const;

private:
    // The account's e-mail, else its name; empty when neither is known.
    QString accountName() const;

    AuthState &m_state;
    std::function<QWindow *()> m_owner;
    QPointer<QMessageBox> m_box; // the question on screen
};
