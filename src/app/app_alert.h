// Alerts as sheets on a window: title "title", the message by key, opened with open() (no nested
// event loop), holding the modal flag while up and deleting themselves when done.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <string_view>

// One "OK" button; `done` (optional) runs after it is dismissed.
QMessageBox* ShowAlertSheet(QWidget* parent, const QString& message, std::function<void()> done = {});
