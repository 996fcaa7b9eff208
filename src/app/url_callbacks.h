// URLs handed to Lumelle by the desktop (sign-in answers of the photo services):
// - the scheme they come back on, from the services file;
// - the user-level desktop entry and default-handler line that register it (XDG rules);
// - one running instance per user: a later launch hands its URL to the first over a local socket
//   and exits; the first posts it as "OauthCallback" through the notification hub.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <filesystem>

class QLocalServer;
class QLocalSocket;

// "fb" + the Facebook application id of the services file (section [FaceBook], key AppKey);
// empty when no id, or one that is not all digits, is configured. The services file has one
// reader, netvault/nv_service_config.h; these forward to it.
QString CallbackSchemeFromFile(const std::filesystem::path& servicesFile);
// The same for the services file in force (the resources' "Services.ini", read once).
QString CallbackScheme();

// The text of a desktop entry that starts `exec` with the URL and handles `scheme` (none when
// empty).
QString DesktopEntryText(const QString& exec, const QString& scheme);

struct UrlRegistrationPaths {
    std::filesystem::path entry;      // $XDG_DATA_HOME/applications/lumelle.desktop
    std::filesystem::path mimeapps;   // $XDG_CONFIG_HOME/mimeapps.list
};
// The user-level paths under the XDG folders (with the home folder's defaults).
UrlRegistrationPaths UserUrlRegistrationPaths();
// Writes the entry (starting `exec`) and the default-handler line for `scheme` where they are
// missing, keeping every other line of mimeapps.list. True when both are in place afterwards;
// false on any failure, which the caller does not report. Nothing is written for an empty scheme.
bool RegisterUrlScheme(const QString& scheme, const QString& exec, const UrlRegistrationPaths& paths);

// The per-user socket of the running instance: $XDG_RUNTIME_DIR/lumelle.socket, or a private
// name in the temporary folder when there is no runtime folder.
QString DefaultInstanceSocket();

class UrlForwarder : public QObject {
    Q_OBJECT
public:
    // Longest text accepted from a later launch.
    static constexpr qsizetype kMaxUrlBytes = 64 * 1024;
    // A connection that sends nothing for this long is closed; at most this many are held at
    // once, the oldest closed to make room (a later launch hands over in milliseconds).
    static constexpr int kIdleTimeoutMs = 3000;
    static constexpr int kMaxHeldConnections = 16;

    explicit UrlForwarder(QString socketPath, QObject* parent = nullptr);
    ~UrlForwarder() override;

    // Gives `url` (empty: just come forward) to a running instance. True when one took it.
    bool handOver(const QString& url, int timeoutMs = 2000) const;
    // Becomes the running instance, removing a socket that a crashed one left behind. False
    // when another instance answers there (it started meanwhile) or the socket cannot be made.
    bool listen();
    // Another idle time-out than kIdleTimeoutMs, for connections accepted from now on.
    void setIdleTimeout(int ms) { idleTimeoutMs_ = ms; }

signals:
    // A later launch without a URL: bring the window forward.
    void raiseRequested();

private:
    void deliver(const QByteArray& text);
    void accept(QLocalSocket* socket);

    QString socketPath_;
    QLocalServer* server_ = nullptr;
    QList<QLocalSocket*> held_;  // open connections, oldest first
    int idleTimeoutMs_ = kIdleTimeoutMs;
};

// Posts "OauthCallback" with the QUrl of `text`, or with a null object when it is not a valid URL.
void PostUrlCallback(const QString& text);
