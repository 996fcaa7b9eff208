/*
 * Keeps the process's single hub, created on first instance() call.
 */
#include "app/notification_hub.h"

NotificationHub& NotificationHub::instance() {
    static NotificationHub hub;
    return hub;
}
