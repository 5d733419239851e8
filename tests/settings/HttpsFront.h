#pragma once

#include "support/FakeHttpServer.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

// Webhook addresses must be https, so the local receiver is put behind TLS: this front
// accepts https on 127.0.0.1 with a self-signed certificate (trusted for the whole test
// process) and pipes every connection to a FakeHttpServer, which records the requests.
class HttpsFront : public QObject {
public:
    explicit HttpsFront(FakeHttpServer *backend) : m_backend(backend) {
        const QSslCertificate certificate(certificatePem());
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);

        QSslConfiguration server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(certificate);
        const QSslKey key(keyPem(), QSsl::Ec);
        Q_ASSERT(!key.isNull());
        server.setPrivateKey(key);
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(server);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsFront::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    // https://127.0.0.1:PORT followed by `path`.
    QString url(const QString &path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    void accept() {
        while (QTcpSocket *outside = m_server.nextPendingConnection()) {
            outside->setParent(this);
            auto *inside = new QTcpSocket(outside);
            inside->connectToHost(QHostAddress::LocalHost, m_backend->port());
            inside->waitForConnected(2000); // a local port: at once
            connect(outside, &QTcpSocket::readyRead, inside,
                    [outside, inside] { inside->write(outside->readAll()); });
            connect(inside, &QTcpSocket::readyRead, outside,
                    [outside, inside] { outside->write(inside->readAll()); });
            connect(inside, &QTcpSocket::disconnected, outside, &QTcpSocket::disconnectFromHost);
            connect(outside, &QTcpSocket::disconnected, outside, &QObject::deleteLater);
            if (outside->bytesAvailable())
                inside->write(outside->readAll());
        }
    }

public:
    // The certificate it presents, for a client in another process to trust.
    static QByteArray certificatePem() {
        return R"(
-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUQZWb8Svz1ISanS6dR8osUcQBAvMwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIwNzEyMzM1NloYDzIxMjYxMTEz
MTIzMzU2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAS2QkhywFUdx4venQwWoVr0umLwThba10DUKaytfq/uh+dAQI5Y3EyD
8lnF6Hwd9DUudptSeCNme3uCmvjadMnfo28wbTAdBgNVHQ4EFgQUpc69vwb4dNQN
uP1jGyJk2ByB77QwHwYDVR0jBBgwFoAUpc69vwb4dNQNuP1jGyJk2ByB77QwDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI
zj0EAwIDSAAwRQIhAPqJrDjIW2NkdzWnLK/DMIIHM6LVG5C/HiUK5IVsKDkkAiAq
E/7R9kfdSkyAAvZ0SJvw/McSse3Xe5AIrfOeAiIYMg==
-----END CERTIFICATE-----
)";
    }

private:
    static QByteArray keyPem() {
        return R"(
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQglcrawA/E6pcvfqYh
1fdmsKNVoXV7vYtucsoFv1ML8jGhRANCAAS2QkhywFUdx4venQwWoVr0umLwThba
10DUKaytfq/uh+dAQI5Y3EyD8lnF6Hwd9DUudptSeCNme3uCmvjadMnf
-----END PRIVATE KEY-----
)";
    }

    FakeHttpServer *m_backend;
    QSslServer m_server;
};
