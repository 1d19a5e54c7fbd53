#pragma once

#include "platform/desktop/single_instance.h"

#include <QList>

// A single-instance decision the test makes: claim() answers each role in
// turn (the last one for ever), handOver() records and answers as told, and
// request() plays a later process's request.
class FakeSingleInstance : public SingleInstance
{
public:
    struct HandOver {
        QStringList urls;
        QString activationToken;
    };

    QList<Role> roles{Role::first};
    bool handOverSucceeds = true;
    QList<HandOver> handOvers;
    int claims = 0;

    Role claim() override
    {
        ++claims;
        return roles.size() > 1 ? roles.takeFirst() : roles.first();
    }
    bool handOver(const QStringList &urls, const QString &activationToken) override
    {
        handOvers.append({urls, activationToken});
        return handOverSucceeds;
    }
    void request(const QStringList &urls, const QString &activationToken = {})
    {
        Q_EMIT requested(urls, activationToken);
    }
};
