#pragma once

#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace penlow::test {

/// A network manager that sends requests for "https://<host>" of the mapped
/// hosts to "http://127.0.0.1:<port>", path and query unchanged. The code
/// under test keeps its own address rules (HTTPS organisation addresses);
/// only the wire goes to the fake services on loopback.
class HostMappingNetwork : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    void map(const QString& host, int port) { m_ports.insert(host, port); }
    /// The addresses asked for, before mapping, in order.
    const QList<QUrl>& asked() const { return m_asked; }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* body) override {
        m_asked.append(request.url());
        QUrl url = request.url();
        if (url.scheme() == QLatin1String("https") && m_ports.contains(url.host())) {
            const int port = m_ports.value(url.host());
            url.setScheme(QStringLiteral("http"));
            url.setHost(QStringLiteral("127.0.0.1"));
            url.setPort(port);
            QNetworkRequest mapped(request);
            mapped.setUrl(url);
            return QNetworkAccessManager::createRequest(operation, mapped, body);
        }
        return QNetworkAccessManager::createRequest(operation, request, body);
    }

private:
    QMap<QString, int> m_ports;
    QList<QUrl> m_asked;
};

} // namespace penlow::test
