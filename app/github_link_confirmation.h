#pragma once

#include <QCoroTask>
#include <QString>

class AuthState;

// Asks the user whether to link a GitHub account, in a dialog that names the
// action and the Velmora account it applies to. Cancel is the default, so a
// link request from a web page goes nowhere unless the user agrees.
class GitHubLinkConfirmation
{
public:
    explicit GitHubLinkConfirmation(AuthState &state);

    // True when the user chose to link.
    QCoro::Task<bool> ask(QString prompt);

    static inline const QString linkButton = QStringLiteral("Link GitHub Account");

    // The line that names the account the link applies to.
    QString accountLine() const;

private:
    AuthState &m_state;
};
