#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

// A gnome-keyring of its own on a private session bus, with a login
// collection protected by a known password. Create it before anything in the
// process touches the session bus: it points DBUS_SESSION_BUS_ADDRESS at its
// bus (libsecret keeps its first connection for the life of the process, so
// one keyring serves a whole test program).
//
// The bus can start no real unlock prompter. Its stand-in answers every
// unlock prompt as dismissed: at once, after a delay, or only when released,
// and it notes each prompt it was asked for.
class PrivateKeyring
{
public:
    // How the keyring daemon starts: as a login with the keyring's password
    // (the collection unlocked), with another password, or with none (an
    // automatic login); in the last two the collection is loaded locked from
    // its file.
    enum class Login { keyringPassword, otherPassword, noPassword };

    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }

    // Stops the daemon and starts it again; the items stay in their file.
    bool restart(Login login);

    // Makes a collection the default one, where programs store new items:
    // "login", or "session" (gnome-keyring's own, never locked, kept in memory).
    bool setDefault(const QString &collectionName);

    bool lock();
    // Unlocks with the password, as the user typing it into a prompt would.
    bool unlock();
    bool isLocked();

    // Matching items, locked or not.
    int itemCount(const QMap<QString, QString> &attributes);
    // Stores an item as another program does, through secret-tool: only the
    // attributes given, in the collection given by alias or path (the default
    // collection when empty).
    bool storeWithSecretTool(const QMap<QString, QString> &attributes, const QByteArray &value,
                             const QString &collection = {});

    // How the stand-in prompter answers from now on.
    void dismissPromptsAfter(std::chrono::milliseconds delay);
    void holdPrompts();    // until releasePrompts(), or about 10 s
    void releasePrompts(); // dismisses the held prompt, and later ones at once
    int promptsShown() const;

private:
    bool startKeyring(Login login);
    QDBusConnection bus() const;
    QString collection();

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_keyring;
    QString m_address;
    QString m_error;
    bool m_running = false;
};
