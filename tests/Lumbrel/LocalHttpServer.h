// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A tiny HTTP/1.1 server on the loopback interface, standing in for a web endpoint in tests. Every
// request gets the one answer set last (status, body, an optional delay before answering).
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class LocalHttpServer : public QObject
{
public:
    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    void answer(int status, QByteArray body, int delayMs = 0)
    {
        m_status = status;
        m_body = std::move(body);
        m_delayMs = delayMs;
    }
    // The request targets (path and query) received so far.
    const QList<QByteArray>& targets() const { return m_targets; }

private:
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            return;
        }
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_targets.append(requestLine.value(1));
        const QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) +
                                    " Status\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" +
                                    m_body;
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(m_delayMs, this, [guard, response] {
            if (guard) {
                guard->write(response);
                guard->disconnectFromHost();
            }
        });
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_targets;
    int m_status = 200;
    QByteArray m_body = "{}";
    int m_delayMs = 0;
};
