/*
 * Defines the updater and delegate base classes' constructor and destructors.
 */
#include "update/updater.h"

namespace penlow {

UpdaterDelegate::~UpdaterDelegate() = default;

Updater::Updater(QObject* parent)
    : QObject(parent) {
}

Updater::~Updater() = default;

} // namespace penlow
