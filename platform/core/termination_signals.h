#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (logout, kill, Ctrl+C) into a signal on the main
// thread, so the application can end through its event loop and run what
// runs at quit (the engine's stop, the clipboard's hand-over to a clipboard
// manager) instead of being ended in the middle of whatever it was doing.
// One instance at a time.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts back the handlers that were there before.
    ~TerminationSignals() override;

    // Makes an instance owned by the application that quits it on either signal.
    static void quitApplicationOnTermination();

Q_SIGNALS:
    // After the first one, a second SIGTERM or SIGINT ends the process at
    // once, should quitting hang.
    void received(int signalNumber);

private:
    void readSignal();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
