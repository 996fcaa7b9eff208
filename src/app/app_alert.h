// Alerts as sheets on a window: title "title", the message by key, opened with open() (no nested
// event loop), holding the modal flag while up and deleting themselves when done.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <string_view>

// One "OK" button; `done` (optional) runs after it is dismissed. A warning: something failed or
// needs the user's attention.
QMessageBox* ShowAlertSheet(QWidget* parent, const QString& message, std::function<void()> done = {});
// The same with the information icon: something went as asked (a saved photo).
QMessageBox* ShowInfoSheet(QWidget* parent, const QString& message, std::function<void()> done = {});
