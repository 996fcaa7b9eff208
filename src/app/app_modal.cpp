/*
 * Counts live ModalScope objects and mirrors depth > 0 into g_isAppInModal; changed is emitted
 * only when that flag flips, so nested scopes signal once on entry and once on exit.
 */
#include "app/app_modal.h"

bool g_isAppInModal = false;

namespace {
int g_modalDepth = 0;

void setDepth(int depth) {
    g_modalDepth = depth;
    const bool inModal = depth > 0;
    if (inModal == g_isAppInModal) return;
    g_isAppInModal = inModal;
    emit AppModalNotifier::instance().changed(inModal);
}
}  // namespace

AppModalNotifier& AppModalNotifier::instance() {
    static AppModalNotifier notifier;
    return notifier;
}

ModalScope::ModalScope() { setDepth(g_modalDepth + 1); }
ModalScope::~ModalScope() { setDepth(g_modalDepth - 1); }
