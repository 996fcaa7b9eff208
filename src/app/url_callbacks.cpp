/*
 * Handles the URLs that the desktop passes back to Lumelle. It works out the callback scheme from
 * the services file and writes a user-level desktop entry plus a mimeapps.list line so the desktop
 * opens that scheme with this program. It also keeps one running instance per user: the first
 * instance listens on a local socket. A later launch writes its URL and a newline to that socket.
 * The first instance posts the URL through the notification hub, or raises its window when the
 * line is empty.
 */
#include "app/url_callbacks.h"

#include "app/notification_hub.h"
#include "engine/app_paths.h"
#include "engine/ini_helper.h"
#include "netvault/nv_service_config.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace {
// This is both the desktop entry's file name and the value written into mimeapps.list for the
// scheme, so the handler line always names the entry this code writes.
constexpr char kEntryName[] = "lumelle.desktop";
constexpr char kMimeSection[] = "Default Applications";
// How long a socket already there is given to answer before it counts as stale.
constexpr int kProbeMs = 200;

// Falls back to the home folder's default unless the variable holds an absolute path; for example,
// XDG_DATA_HOME=data still gives ~/.local/share.
std::filesystem::path xdgFolder(const char* variable, const char* homeDefault) {
    const QByteArray value = qgetenv(variable);
    // The XDG rules ignore a relative path.
    if (!value.isEmpty() && value.startsWith('/')) return std::filesystem::path(value.constData());
    return std::filesystem::path(QDir::homePath().toStdString()) / homeDefault;
}

// A desktop entry's Exec argument: quoted, with the characters that quoting needs escaped.
QString quotedExec(const QString& exec) {
    // For example, a"b% becomes "a\"b%%": a backslash goes before " ` $ \, and % is doubled so the
    // desktop does not read it as a field code.
    QString out;
    for (QChar c : exec) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return '"' + out + '"';
}
}  // namespace

QString CallbackSchemeFromFile(const std::filesystem::path& servicesFile) {
    return QString::fromStdString(NVCallbackSchemeFromFile(servicesFile));
}

QString CallbackScheme() { return QString::fromStdString(NVCallbackScheme(NVServices()->facebook.appKey)); }

// The trailing %u is the desktop entry field code that the launcher replaces with the URL, so a
// launch through the scheme receives it as its argument.
QString DesktopEntryText(const QString& exec, const QString& scheme) {
    QString text = "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Lumelle\n"
                   "Comment=Retouch the faces of a portrait\n"
                   "Exec=" + quotedExec(exec) + " %u\n"
                   "Icon=lumelle\n"
                   "Terminal=false\n"
                   "Categories=Graphics;Photography;\n";
    if (!scheme.isEmpty()) text += "MimeType=x-scheme-handler/" + scheme + ";\n";
    return text;
}

UrlRegistrationPaths UserUrlRegistrationPaths() {
    return {xdgFolder("XDG_DATA_HOME", ".local/share") / "applications" / kEntryName,
            xdgFolder("XDG_CONFIG_HOME", ".config") / "mimeapps.list"};
}

bool RegisterUrlScheme(const QString& scheme, const QString& exec, const UrlRegistrationPaths& paths) {
    if (scheme.isEmpty()) return false;
    std::error_code error;
    // An entry already at the path is kept as it is, whatever its Exec, so a changed `exec` is
    // written only after that file is gone.
    if (!std::filesystem::exists(paths.entry, error)) {
        // Errors from creating folders are not checked here; a folder that cannot be made shows up
        // as the write below failing.
        std::filesystem::create_directories(paths.entry.parent_path(), error);
        const QByteArray entry = DesktopEntryText(exec, scheme).toUtf8();
        if (!ReplaceUserFile(paths.entry, entry.constData(), std::size_t(entry.size()))) return false;
    }
    // mimeapps.list keeps every other line; a file too large or unreadable is left alone.
    IniFileContent list = LoadIniContent(paths.mimeapps);
    if (list.status != IniLoadStatus::Ok && list.status != IniLoadStatus::Missing) return false;
    const std::string key = "x-scheme-handler/" + scheme.toStdString();
    // Any existing line for this scheme counts as in place and is left unchanged, whatever entry
    // it names.
    if (IniValue(list.content, kMimeSection, key)) return true;
    if (!EditIniContent(list.content, kMimeSection, key, kEntryName)) return false;
    // Same as for the entry: a failure here surfaces through StoreIniContent.
    std::filesystem::create_directories(paths.mimeapps.parent_path(), error);
    return StoreIniContent(paths.mimeapps, list.content);
}

QString DefaultInstanceSocket() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime + "/lumelle.socket";
    // The user id in the name keeps users apart when several share the temporary folder.
    return QDir::tempPath() + QStringLiteral("/lumelle-%1.socket").arg(::getuid());
}

void PostUrlCallback(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // Text with no scheme, such as a bare word that QUrl accepts as a relative URL, is posted as a
    // null QVariant.
    const bool valid = url.isValid() && !url.scheme().isEmpty();
    NotificationHub::instance().post(kOauthCallbackNotification, valid ? QVariant(url) : QVariant());
}

// ---- One instance per user.

UrlForwarder::UrlForwarder(QString socketPath, QObject* parent) : QObject(parent), socketPath_(std::move(socketPath)) {}

// The server and its connections go first, while the list of held ones still exists.
UrlForwarder::~UrlForwarder() { delete server_; }

bool UrlForwarder::handOver(const QString& url, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // The protocol is one line: the URL's UTF-8 bytes, then a newline. An empty URL sends just the
    // newline, which the receiver treats as a request to raise its window.
    socket.write(url.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    // The peer may already have closed the connection, in which case there is nothing to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool UrlForwarder::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket there belongs to an instance that started meanwhile (leave it; Qt would replace
    // it without asking) or to one that crashed (remove it).
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    // A live answer within kProbeMs means another instance owns the path; the method returns false
    // without touching the socket file.
    if (probe.waitForConnected(kProbeMs)) return false;
    // No answer means the file is left over, so it is removed before listen, which would fail on
    // an existing path.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) return false;
    // Drains every pending connection on each signal, because several launches can connect before
    // the event loop runs.
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) accept(socket);
    });
    return true;
}

void UrlForwarder::accept(QLocalSocket* socket) {
    // Connections that never finish must not pile up: the oldest goes when too many are open.
    if (held_.size() >= kMaxHeldConnections) {
        QLocalSocket* oldest = held_.takeFirst();
        oldest->abort();
        oldest->deleteLater();
    }
    held_.append(socket);
    // Removing on destroyed keeps held_ free of dangling pointers, whichever path deletes the
    // socket: disconnect, idle time-out or eviction.
    connect(socket, &QObject::destroyed, this, [this, socket] { held_.removeOne(socket); });
    // The timer is the socket's child, so it dies with the socket; its slot uses the socket as
    // context and so is never run after the socket is gone.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [this, socket] {
        held_.removeOne(socket);
        socket->abort();
        socket->deleteLater();
    });
    idle->start(idleTimeoutMs_);
    // Bytes can arrive in several chunks; the shared buffer collects them for as long as the
    // lambda that owns it lives.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, idle] {
        idle->start();  // it is talking: the idle time starts again
        buffer->append(socket->readAll());
        // The limit counts every byte received, so a newline that arrives only after 64 KiB is
        // never reached.
        if (buffer->size() > kMaxUrlBytes) {
            socket->abort();
            return;
        }
        // Only the text before the first newline is delivered; anything after it is ignored, and
        // the connection is then closed from this side.
        if (const qsizetype end = buffer->indexOf('\n'); end >= 0) {
            deliver(buffer->left(end));
            socket->disconnectFromServer();
        }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void UrlForwarder::deliver(const QByteArray& text) {
    // An empty line comes from a launch without a URL (see handOver).
    if (text.isEmpty()) emit raiseRequested();
    else PostUrlCallback(QString::fromUtf8(text));
}
