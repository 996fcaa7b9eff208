#include "app/favourites_store.h"

#include "app/image_scaling.h"
#include "app/notification_hub.h"
#include "engine/app_paths.h"
#include "engine/image_file.h"
#include "engine/photo_encoder.h"
#include "engine/system_info.h"
#include "platform/file_io.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThreadPool>

namespace {
constexpr char kListKey[] = "lovedImageArray";
constexpr char kThumbnailFile[] = "LastLovedImage.png";
constexpr char kFolderName[] = "vAdozUr";

QString fromPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QImage thumbnailOf(const QImage& image) {
    return ScaledImageToFitSize(image, VAdozUrManager::kThumbnailSize, true);
}

// Whether `path` names a file directly inside `folder` (both resolved, links followed).
bool liesInside(const QString& path, const QString& folder) {
    if (folder.isEmpty()) return false;
    const QFileInfo file(path);
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    return !parent.isEmpty() && parent == QFileInfo(folder).canonicalFilePath() && !file.isDir();
}
}  // namespace

QString LovedBadgeText(int count) {
    if (count <= 0) return {};
    return count <= 99 ? QString::number(count) : QStringLiteral("...");
}

VAdozUrManager& VAdozUrManager::sharedVAdozUrManager() {
    static VAdozUrManager store;  // made once, thread-safely; lives until the process ends
    return store;
}

VAdozUrManager::VAdozUrManager() : doVAdozUrQueue_(std::make_unique<QThreadPool>()) {
    // One worker: additions are written, and enter the list, in the order they were made.
    doVAdozUrQueue_->setMaxThreadCount(1);
}

VAdozUrManager::~VAdozUrManager() { waitForPendingWrites(); }

QString VAdozUrManager::cacheFolder() { return fromPath(GetAppProfilePath()); }

QString VAdozUrManager::vAdozUrPath() {
    const QString folder = QDir(cacheFolder()).filePath(kFolderName);
    QDir().mkpath(folder);
    return QFileInfo(folder).isDir() ? folder : QString();
}

void VAdozUrManager::vAdozUr(QImage image) {
    doVAdozUrQueue_->start([this, image = std::move(image)] {
        QString path;
        QImage thumbnail;
        const QString folder = vAdozUrPath();
        const QImage fitted = ScaledImageToFitWithin(image, kLovedSize);
        if (!folder.isEmpty() && !fitted.isNull()) {
            const std::vector<std::uint8_t> jpeg = EncodePhotoJpeg(RgbaFromQImage(fitted));
            const QString file = QDir(folder).filePath(QString::fromStdString(GetIID()) + ".JPG");
            if (!jpeg.empty() && Write_Memory(file.toStdString(), jpeg.data(), jpeg.size())) {
                path = file;
                thumbnail = thumbnailOf(fitted);
            }
        }
        QMetaObject::invokeMethod(
            this, [this, path, thumbnail] { finished(path, thumbnail); }, Qt::QueuedConnection);
    });
}

void VAdozUrManager::waitForPendingWrites() { doVAdozUrQueue_->waitForDone(); }

void VAdozUrManager::finished(const QString& path, const QImage& thumbnail) {
    if (path.isEmpty()) {
        NotificationHub::instance().post(kAddLoveFailedNotification);
        return;
    }
    addLovedImage(path);
    const QImage previous = lastLovedImage_;
    setLastLovedImage(thumbnail);
    if (!storeLoved()) {
        // Not in the stored list, so gone after a restart: not added now either.
        lovedImageArray_.removeOne(path);
        setLastLovedImage(previous);
        keepListInPreferences();
        QFile::remove(path);
        NotificationHub::instance().post(kAddLoveFailedNotification);
        return;
    }
    NotificationHub::instance().post(kAddLoveFinishedNotification, path);
}

void VAdozUrManager::loadLoved() {
    QSettings settings;
    if (settings.contains(kListKey)) lovedImageArray_ = settings.value(kListKey).toStringList();
    const QString thumbnail = QDir(cacheFolder()).filePath(kThumbnailFile);
    if (QFileInfo(thumbnail).isFile()) {
        QImage image(thumbnail);
        if (!image.isNull()) lastLovedImage_ = image;
    }
}

bool VAdozUrManager::storeLoved() {
    QSettings settings;
    settings.setValue(kListKey, lovedImageArray_);
    settings.sync();
    if (settings.status() != QSettings::NoError) return false;
    if (!lastLovedImage_.isNull()) saveImage(lastLovedImage_, QDir(cacheFolder()).filePath(kThumbnailFile));
    return true;
}

void VAdozUrManager::keepListInPreferences() {
    // Qt keeps a write it could not carry out in the process's copy of the preferences, and the
    // next sync of any setting would store it: the list that was refused. The copy gets the list
    // back; written or not, it is the one the file already holds.
    QSettings settings;
    settings.setValue(kListKey, lovedImageArray_);
}

bool VAdozUrManager::saveImage(const QImage& image, const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
    return Write_Memory(path.toStdString(), png.constData(), std::size_t(png.size()));
}

void VAdozUrManager::removeLovedImage(int index) {
    if (index < 0 || index >= lovedImageArray_.size()) return;
    const QString path = lovedImageArray_.takeAt(index);
    const QImage previous = lastLovedImage_;
    if (index == 0 && !lovedImageArray_.isEmpty()) {
        const QImage newest = QImageFromRgba(DecodeImageFile(lovedImageArray_.first().toStdString()));
        if (!newest.isNull()) setLastLovedImage(thumbnailOf(newest));
    }
    if (!storeLoved()) {
        // Still in the stored list, so back after a restart: kept, file and all.
        lovedImageArray_.insert(index, path);
        setLastLovedImage(previous);
        keepListInPreferences();
    } else if (liesInside(path, vAdozUrPath())) {
        // The list comes from a preferences file: only our own folder's files are ever deleted.
        QFile::remove(path);
    }
    NotificationHub::instance().post(kDeleteLoveFinishedNotification);
}
