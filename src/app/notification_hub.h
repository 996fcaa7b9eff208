// Named notifications within the process: a poster names what happened and passes one object
// (a URL, a path, or nothing); observers connect to `posted` and pick the names they want.
// The sign-in answer "OauthCallback" arrives this way; the gallery and the share sheet use it too.
#pragma once

#include <QObject>
#include <QVariant>

class NotificationHub : public QObject {
    Q_OBJECT
public:
    static NotificationHub& instance();
    // Delivers at once, on the calling thread (the main thread).
    void post(const QString& name, const QVariant& object = {}) { emit posted(name, object); }

signals:
    void posted(const QString& name, const QVariant& object);
};

// The notification that carries a URL handed to Lumelle by the desktop (a sign-in answer); its
// object is the QUrl, or null when the text was not a valid URL.
inline constexpr char kOauthCallbackNotification[] = "OauthCallback";
