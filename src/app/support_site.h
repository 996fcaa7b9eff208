// The product's web site: Help, Feedback and the page of further looks lead there unless the
// preferences name another support site.
#pragma once

#include <QSettings>
#include <QString>
#include <QUrl>

inline QUrl SupportPage(const char* path) {
    const QString address = QSettings().value("SupportAddress", "https://lumelle.org").toString();
    return QUrl(address + path);
}
