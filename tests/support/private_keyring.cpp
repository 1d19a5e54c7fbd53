/*
 * Runs a throwaway Secret Service: a private dbus-daemon started from a generated config, plus
 * gnome-keyring-daemon on that bus with its home and runtime directories in the temporary
 * directory. Keyring prompts are D-Bus-activated as a shell script that the test steers through
 * files in the prompts directory. Keyring methods call the Secret Service directly over one named
 * connection; m_error says why startup failed, and the destructor stops both daemons.
 */
#include "tests/support/private_keyring.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

const QString connectionName = QStringLiteral("velmora-private-keyring");
const QString secrets = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QByteArray password = "velmora-private";

// The Secret Service's secret struct, (oayays).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Fields go in the order of the (oayays) signature, and operator>> must read them in the same
// order.
QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Returns false when the file cannot be opened or is written short; a failure to set the
// executable bit is not reported.
bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Secret)

PrivateKeyring::PrivateKeyring()
{
    // Registers D-Bus marshalling for the secret struct, the attribute map and object-path lists
    // before any call uses them.
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    const QDir dir(m_dir.path());
    // home/.local/share becomes the keyring's data directory, run its runtime directory and socket
    // location, services the bus activation directory, and prompts the prompter's control area.
    for (const char *sub : {"home/.local/share", "run", "services", "prompts"})
        dir.mkpath(QString::fromLatin1(sub));
    // The runtime directory is limited to its owner, as XDG runtime directories must be.
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The prompter gnome-keyring asks for: notes the prompt, waits while
    // told to, then exits without taking its bus name, which gnome-keyring
    // takes for a dismissed prompt.
    const QString prompts = dir.filePath(QStringLiteral("prompts"));
    // Each launch makes a fresh shown.* file that promptsShown() counts. A delay file makes it
    // sleep that many seconds, and a hold file keeps it looping up to 1000 times 10 ms, about 10
    // s.
    const QString prompter = dir.filePath(QStringLiteral("prompter.sh"));
    writeFile(prompter,
              QStringLiteral("#!/bin/sh\n"
                             "d='%1'\n"
                             "mktemp \"$d/shown.XXXXXX\" >/dev/null\n"
                             "if [ -e \"$d/delay\" ]; then sleep \"$(cat \"$d/delay\")\"; fi\n"
                             "n=0\n"
                             "while [ -e \"$d/hold\" ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                             "exit 1\n")
                  .arg(prompts)
                  .toUtf8(),
              true);
    // Maps the system prompter's bus name to the script, so the bus starts the script whenever the
    // keyring asks for a prompt.
    writeFile(dir.filePath(QStringLiteral("services/org.gnome.keyring.SystemPrompter.service")),
              "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=" + prompter.toUtf8() + "\n");

    m_address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("run/bus"));
    // A session bus that lets any client send, eavesdrop and own any name, and activates services
    // from the services directory.
    writeFile(
        dir.filePath(QStringLiteral("bus.conf")),
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>%1</listen>\n"
                       "<servicedir>%2</servicedir>\n"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
            .arg(m_address, dir.filePath(QStringLiteral("services")))
            .toUtf8());

    // --nofork keeps the daemon as this child so it can be terminated; --print-address writes the
    // address once it listens, which waitForReadyRead() awaits for up to 10 s.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + dir.filePath(QStringLiteral("bus.conf")),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return;
    }
    // Session bus connections made in this process after this point reach the private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

    // Named so it stays apart from the default session connection; bus() looks it up by the same
    // name.
    QDBusConnection connection = QDBusConnection::connectToBus(m_address, connectionName);
    if (!connection.isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus");
        return;
    }
    m_running = startKeyring(Login::keyringPassword);
}

bool PrivateKeyring::startKeyring(Login login)
{
    const QDir dir(m_dir.path());
    // Set up before the daemon starts, so an early registration is not missed.
    QDBusServiceWatcher watcher(secrets, bus(), QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // HOME and the XDG directories point into the temporary directory, so the keyring files are
    // created there.
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    m_keyring.setProcessEnvironment(env);
    // Appending keeps the logs of every start and restart in one file.
    m_keyring.setStandardErrorFile(dir.filePath(QStringLiteral("keyring.log")), QIODevice::Append);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    // With --unlock the daemon reads a password from stdin; noPassword skips both the option and
    // the write.
    if (login != Login::noPassword)
        arguments << QStringLiteral("--unlock");
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!m_keyring.waitForStarted()) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    if (login != Login::noPassword)
        m_keyring.write(login == Login::keyringPassword ? password : QByteArray("not-the-keyring-password"));
    m_keyring.closeWriteChannel();
    // The name may be taken before the spy could see it, so the bus is asked first; otherwise
    // registration is awaited for up to 20 s.
    if (!bus().interface()->isServiceRegistered(secrets) && !registered.wait(20000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not take its bus name");
        return false;
    }
    return true;
}

bool PrivateKeyring::restart(Login login)
{
    // Watches for the name leaving before terminating, so the signal cannot be missed.
    QDBusServiceWatcher watcher(secrets, bus(), QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy unregistered(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    m_keyring.terminate();
    // If the daemon does not exit within 10 s, returns false without restarting and leaves
    // m_running as it was.
    if (!m_keyring.waitForFinished(10000))
        return false;
    // Every client has heard that the service went before the next one comes.
    if (bus().interface()->isServiceRegistered(secrets) && !unregistered.wait(20000))
        return false;
    m_running = startKeyring(login);
    return m_running;
}

PrivateKeyring::~PrivateKeyring()
{
    // Removing the hold file first lets a prompter still looping exit at its next 10 ms check.
    QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("prompts/hold")));
    QDBusConnection::disconnectFromBus(connectionName);
    m_keyring.terminate();
    m_keyring.waitForFinished(5000);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateKeyring::bus() const
{
    return QDBusConnection(connectionName);
}

QString PrivateKeyring::collection()
{
    // Resolves the default alias to a collection path; an error reply gives an empty string.
    QDBusMessage call =
        QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    const QDBusMessage reply = bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

bool PrivateKeyring::setDefault(const QString &collectionName)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("SetAlias"));
    // The path is built from the name, so login gives /org/freedesktop/secrets/collection/login.
    const QString path = QStringLiteral("/org/freedesktop/secrets/collection/") + collectionName;
    call << QStringLiteral("default") << QVariant::fromValue(QDBusObjectPath(path));
    // Success also needs the alias to read back as the new path.
    return bus().call(call).type() == QDBusMessage::ReplyMessage && collection() == path;
}

bool PrivateKeyring::lock()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("Lock"));
    // Locks only the collection the default alias names, and judges success by the Locked property
    // afterwards.
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection())});
    return bus().call(call).type() == QDBusMessage::ReplyMessage && isLocked();
}

bool PrivateKeyring::unlock()
{
    QDBusMessage open =
        QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("OpenSession"));
    // The plain algorithm takes an empty string as input and carries secrets unencrypted over the
    // bus.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus().call(open);
    if (opened.type() != QDBusMessage::ReplyMessage)
        return false;
    // OpenSession replies with the algorithm output first and the session path second.
    const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        secrets, servicePath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    call << QVariant::fromValue(QDBusObjectPath(collection()))
         << QVariant::fromValue(Secret{session, {}, password, QStringLiteral("text/plain")});
    const bool unlocked = bus().call(call).type() == QDBusMessage::ReplyMessage;
    // The session is closed whatever the unlock returned, and the close reply is not checked.
    QDBusMessage close = QDBusMessage::createMethodCall(
        secrets, session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"));
    bus().call(close);
    return unlocked && !isLocked();
}

bool PrivateKeyring::isLocked()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        secrets, collection(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = bus().call(get);
    // An error reply has no arguments, which reads as not locked.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

int PrivateKeyring::itemCount(const QMap<QString, QString> &attributes)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("SearchItems"));
    call << QVariant::fromValue(attributes);
    // -1 means the search call failed, as distinct from zero matches.
    const QDBusMessage reply = bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    int count = 0;
    // SearchItems answers an unlocked and a locked path list, so summing every argument counts
    // matches in both.
    for (const QVariant &paths : reply.arguments())
        count += int(qdbus_cast<QList<QDBusObjectPath>>(paths).size());
    return count;
}

bool PrivateKeyring::storeWithSecretTool(const QMap<QString, QString> &attributes, const QByteArray &value,
                                         const QString &collection)
{
    // Attributes follow as key and value argument pairs; the secret itself goes in on stdin.
    QStringList arguments{QStringLiteral("store"), QStringLiteral("--label=stored by secret-tool")};
    if (!collection.isEmpty())
        arguments << QStringLiteral("--collection=") + collection;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        arguments << it.key() << it.value();
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted())
        return false;
    tool.write(value);
    tool.closeWriteChannel();
    // Success means a normal exit with code 0 within 20 s.
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void PrivateKeyring::dismissPromptsAfter(std::chrono::milliseconds delay)
{
    const QString file = QDir(m_dir.path()).filePath(QStringLiteral("prompts/delay"));
    // Zero removes the delay file; otherwise seconds are written with three decimals, so 1500 ms
    // becomes 1.500.
    if (delay.count() == 0)
        QFile::remove(file);
    else
        writeFile(file, QByteArray::number(double(delay.count()) / 1000.0, 'f', 3));
}

void PrivateKeyring::holdPrompts()
{
    // While the empty hold file exists, each prompter keeps waiting until releasePrompts() or its
    // own 10 s limit.
    writeFile(QDir(m_dir.path()).filePath(QStringLiteral("prompts/hold")), {});
}

void PrivateKeyring::releasePrompts()
{
    QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("prompts/hold")));
}

int PrivateKeyring::promptsShown() const
{
    // Counts shown.* files, one per prompter launch; nothing here clears them, so the count covers
    // the whole run.
    return int(QDir(QDir(m_dir.path()).filePath(QStringLiteral("prompts")))
                   .entryList({QStringLiteral("shown.*")}, QDir::Files)
                   .size());
}
