#pragma once

#include <QObject>

class QSocketNotifier;

// Wakes the thread that made it from any other thread. wake() neither
// allocates nor blocks, so an audio thread may call it for every buffer;
// woken() is emitted on the owner's thread, once for any number of wakes
// since the previous emission.
class ThreadWakeup : public QObject
{
    Q_OBJECT

public:
    explicit ThreadWakeup(QObject *parent = nullptr);
    ~ThreadWakeup() override;

    void wake() noexcept;

Q_SIGNALS:
    void woken();

private:
    void drain();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
