#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Watches the event loop of the thread it lives on (the GUI thread): a precise
// 1 ms timer notes every turn, and the longest gap between two turns is the
// longest time the thread could not draw a frame or answer input.
class GuiStallProbe : public QObject
{
    Q_OBJECT

public:
    explicit GuiStallProbe(QObject *parent = nullptr);

    void start();
    void stop();
    // The longest gap since start(), less the timer's own millisecond.
    double longestStallMs() const;

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};
