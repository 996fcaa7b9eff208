// The alerts and questions a window test looks for: message boxes shown over a widget (sheets are
// its children).
#pragma once

#include <QMessageBox>
#include <QTest>
#include <QWidget>

namespace lumelle::test {

// The latest visible alert or question over `parent`, or null.
inline QMessageBox* OpenAlert(QWidget* parent) {
    QMessageBox* found = nullptr;
    for (auto* box : parent->findChildren<QMessageBox*>()) {
        if (box->isVisible()) found = box;
    }
    return found;
}

// Waits up to ten seconds for one; null when none came (the caller checks).
inline QMessageBox* WaitForAlert(QWidget* parent) {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] { return (box = OpenAlert(parent)) != nullptr; }, 10000);
    return box;
}

}  // namespace lumelle::test
