#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class FirebaseAuthManager;
class QSettings;

// The account as the user interface sees it: the sign-in manager's flag and
// profile mirrored onto the main thread, a small profile cache in the
// settings store, and the backend's profile and time-zone calls.
//
// The saved session is read asynchronously at launch. sessionRestored turns
// true once that read has finished (never back to false), after isLoggedIn
// already holds its outcome: the first decision that depends on the
// signed-in state (which window to open at launch) waits for it, because
// before it isLoggedIn is false for a signed-in user too.
class AuthState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool sessionRestored READ isSessionRestored NOTIFY sessionRestoredChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY userEmailChanged)
    Q_PROPERTY(QString userName READ userNameText NOTIFY userNameChanged)
    Q_PROPERTY(QString userPicture READ userPictureText NOTIFY userPictureChanged)
    // The three texts above read "" when there is no value; these tell a missing
    // value from an empty one (an empty name still has its row in a view).
    Q_PROPERTY(bool hasUserEmail READ hasUserEmail NOTIFY userEmailChanged)
    Q_PROPERTY(bool hasUserName READ hasUserName NOTIFY userNameChanged)
    Q_PROPERTY(bool hasUserPicture READ hasUserPicture NOTIFY userPictureChanged)

public:
    static inline const QString cachedUserNameKey = QStringLiteral("cachedUserName");
    static inline const QString cachedUserPictureKey = QStringLiteral("cachedUserPicture");

    // Mirrors manager, caches in defaults, and starts the start-up sync when
    // the restored session is signed in.
    AuthState(FirebaseAuthManager &manager, QSettings *defaults, QObject *parent = nullptr);
    ~AuthState() override;

    // The application's instance, made on first use.
    static AuthState *shared();

    bool isSessionRestored() const { return m_sessionRestored; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    std::optional<QString> userEmail() const { return m_userEmail; }
    std::optional<QString> userName() const { return m_userName; }
    std::optional<QString> userPicture() const { return m_userPicture; }
    QString userEmailText() const { return m_userEmail.value_or(QString()); }
    QString userNameText() const { return m_userName.value_or(QString()); }
    QString userPictureText() const { return m_userPicture.value_or(QString()); }
    bool hasUserEmail() const { return m_userEmail.has_value(); }
    bool hasUserName() const { return m_userName.has_value(); }
    bool hasUserPicture() const { return m_userPicture.has_value(); }

    // Set by a user sign-out so that the sign-in window does not open for the
    // change it causes; whoever reacts to the change resets it.
    bool suppressLoginPrompt() const { return m_suppressLoginPrompt; }
    void setSuppressLoginPrompt(bool suppress) { m_suppressLoginPrompt = suppress; }

    // Reloads the profile; an expired token is renewed once, and a second
    // refusal signs the user out. A reply that arrives after its session
    // ended is dropped. Never throws.
    QCoro::Task<> loadUserInfo();
    // Reports the system's time zone. Never throws.
    QCoro::Task<> sendTimezone();
    // The user's own sign-out: clears the session and the profile cache.
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void sessionRestoredChanged();
    void isLoggedInChanged();
    void userEmailChanged();
    void userNameChanged();
    void userPictureChanged();

private:
    QCoro::Task<> startupSync();
    void applicationBecameActive();
    void sessionRestoredByManager();
    void applyProfile(const QByteArray &body);
    void setIsLoggedIn(bool loggedIn);
    void setUserEmail(const std::optional<QString> &email);
    void setUserName(const std::optional<QString> &name);
    void setUserPicture(const std::optional<QString> &picture);

    FirebaseAuthManager &m_manager;
    QSettings *m_defaults;
    bool m_sessionRestored = false;
    bool m_isLoggedIn = false;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_userName;
    std::optional<QString> m_userPicture;
    bool m_suppressLoginPrompt = false;
};
