#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class HttpClient;
class UpdateState;

// The settings window's About tab: its own version check (each time the tab
// is shown, and on "Check for Updates") and what that check found. Each
// settings window's tab makes its own, so it starts empty; what it finds is
// also copied into the shared update state, whose force date gives the day
// count.
class AboutTabController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateChanged)
    // "" when the check gave none; hasLatestVersion tells.
    Q_PROPERTY(QString latestVersion READ latestVersionText NOTIFY updateChanged)
    Q_PROPERTY(bool hasLatestVersion READ hasLatestVersion NOTIFY updateChanged)
    Q_PROPERTY(QString updateUrl READ updateUrl NOTIFY updateChanged)
    Q_PROPERTY(bool isCheckingUpdate READ isCheckingUpdate NOTIFY isCheckingUpdateChanged)
    // Whole days until the update is required, from the shared state; undefined when none.
    Q_PROPERTY(QVariant daysUntilForce READ daysUntilForce NOTIFY daysUntilForceChanged)
    Q_PROPERTY(QUrl websiteUrl READ websiteUrl CONSTANT)
    Q_PROPERTY(QString websiteHost READ websiteHost CONSTANT)

public:
    // Over the application's client and update state.
    explicit AboutTabController(QObject *parent = nullptr);
    AboutTabController(HttpClient &http, UpdateState &updateState, QObject *parent = nullptr);

    // The running version as the build gives it (the application's version),
    // "1.0.0" when it has none.
    QString appVersion() const;
    bool updateAvailable() const { return m_updateAvailable; }
    QString latestVersionText() const { return m_latestVersion.value_or(QString()); }
    bool hasLatestVersion() const { return m_latestVersion.has_value(); }
    QString updateUrl() const { return m_updateUrl; }
    bool isCheckingUpdate() const { return m_isCheckingUpdate; }
    QVariant daysUntilForce() const;
    static QUrl websiteUrl();
    static QString websiteHost();

    // Starts a check and returns at once. A check started while another runs
    // runs too; the last to finish decides what is shown.
    Q_INVOKABLE void checkForUpdates();
    QCoro::Task<> check();

Q_SIGNALS:
    void updateChanged();
    void isCheckingUpdateChanged();
    void daysUntilForceChanged();
    // A check has ended, whatever it found.
    void checkFinished();

private:
    void setCheckingUpdate(bool checking);

    QPointer<HttpClient> m_http;
    QPointer<UpdateState> m_updateState;
    bool m_updateAvailable = false;
    std::optional<QString> m_latestVersion;
    QString m_updateUrl;
    bool m_isCheckingUpdate = false;
};
