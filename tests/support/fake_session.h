#pragma once

#include "engine/session_provider.h"

#include <stdexcept>

// A signed-in (or not) session that hands out a fixed token.
class FakeSession : public SessionProvider
{
public:
    bool loggedIn = false;
    QString token = QStringLiteral("fake-id-token");
    QString failure; // when set, getIdToken throws with this description
    int tokenRequests = 0;
    int refreshSchedules = 0;

    bool isLoggedIn() const override { return loggedIn; }
    QCoro::Task<QString> getIdToken() override
    {
        ++tokenRequests;
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        co_return QString(token); // a copy: co_return moves from the member otherwise
    }
    void scheduleRefresh() override { ++refreshSchedules; }
};
