// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace
{
constexpr int kConnectTimeoutMs = 1000;
}

// The user id in the default name gives each user a socket of their own, so one user's start never
// hands over to another user's instance.
CSingleInstance::CSingleInstance(QString name, QObject* parent)
    : QObject(parent),
      m_name(name.isEmpty() ? QStringLiteral("OrvaDesktop-%1").arg(static_cast<qulonglong>(getuid())) : name)
{
}

bool CSingleInstance::HandOverToRunning()
{
    QLocalSocket running;
    running.connectToServer(m_name);
    // Waits at most one second for a running instance to answer.
    if (running.waitForConnected(kConnectTimeoutMs))
    {
        // The listener never reads this byte; the connection itself is the request.
        running.write("r", 1);
        running.waitForBytesWritten(kConnectTimeoutMs);
        running.disconnectFromServer();
        return true;
    }
    // No one answers: a socket file of an instance that ended without removing it.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name))
        return false;
    connect(m_server, &QLocalServer::newConnection, this,
            [this]
            {
                // Drains every pending connection, one ShowRequested each; a socket deletes itself
                // once the other start disconnects.
                while (QLocalSocket* other = m_server->nextPendingConnection())
                {
                    connect(other, &QLocalSocket::disconnected, other, &QObject::deleteLater);
                    emit ShowRequested();
                }
            });
    return false;
}
