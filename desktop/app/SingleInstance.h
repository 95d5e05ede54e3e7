// SPDX-License-Identifier: GPL-3.0-or-later
// One OrvaDesktop per user session: a second start hands over to the running one, which
// raises its window, and ends.
//
// The running instance listens on a local socket named after the user; a starting one
// that reaches it sends one byte and ends. A socket left by a crashed instance answers
// no one and is replaced.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class CSingleInstance final : public QObject
{
    Q_OBJECT

public:
    // `name` names the socket; empty for the user's default.
    explicit CSingleInstance(QString name = {}, QObject* parent = nullptr);

    // True when another instance runs and has been asked to show itself; this one then
    // ends. False when this one is now the running instance (or no socket could be had:
    // the program then runs on its own).
    bool HandOverToRunning();

signals:
    // Another start asked this instance to show its window.
    void ShowRequested();

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};
