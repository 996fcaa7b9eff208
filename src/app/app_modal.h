// The process-wide "a sheet is up" flag. Every sheet, alert and file dialog holds a ModalScope
// while it is open; menus and shortcuts follow the flag through AppModalNotifier::changed.
#pragma once

#include <QObject>

extern bool g_isAppInModal;

class AppModalNotifier : public QObject {
    Q_OBJECT
public:
    static AppModalNotifier& instance();
signals:
    void changed(bool inModal);
};

// Sets the flag for its lifetime. Scopes nest (an alert over the save sheet): the flag clears
// when the last one ends.
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};
