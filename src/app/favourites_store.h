// The favourites ("loved" results): one store per process keeps each as a JPEG of at most
// 600 x 600 in the folder "vAdozUr" of the profile folder, the list of their paths (newest first)
// in the preferences, and a 32 x 32 thumbnail of the newest as "LastLovedImage.png".
//
// Adding fits, encodes and writes on one serial worker, so favourites enter the list in the order
// they were added; the list, the thumbnail and the preferences change only on the main thread.
// Every change is announced through the notification hub: "ADDLOVEITFINISHED" after an addition,
// "ADDLOVEITFAILED" when one could not be written, "DELETELOVEITFINISHED" after a removal.
#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>

#include <memory>

class QThreadPool;

inline constexpr char kAddLoveFinishedNotification[] = "ADDLOVEITFINISHED";
inline constexpr char kAddLoveFailedNotification[] = "ADDLOVEITFAILED";
inline constexpr char kDeleteLoveFinishedNotification[] = "DELETELOVEITFINISHED";

class VAdozUrManager : public QObject {
    Q_OBJECT
public:
    // The stored favourite fits within this box (reduced, never enlarged).
    static constexpr QSize kLovedSize{600, 600};
    // The newest favourite's thumbnail.
    static constexpr QSize kThumbnailSize{32, 32};

    // The process's store, made on first use and kept until the process ends.
    static VAdozUrManager& sharedVAdozUrManager();

    // A store of its own (tests; a restart). Reads nothing until loadLoved().
    VAdozUrManager();
    // Waits for pending writes.
    ~VAdozUrManager() override;

    // The profile folder, where the favourites' folder and thumbnail lie.
    static QString cacheFolder();
    // The folder "vAdozUr", created when missing; empty when it is not a folder afterwards.
    static QString vAdozUrPath();

    // Queues `image` (already copied by the caller) as a new favourite; returns at once.
    void vAdozUr(QImage image);
    // Blocks until the worker has finished every queued favourite. Their completions (list,
    // thumbnail, announcement) are queued to this thread and run at its next turn of the event
    // loop, or at once with QCoreApplication::sendPostedEvents(store, QEvent::MetaCall).
    void waitForPendingWrites();

    // Replaces the list with the stored one (when one is stored) and reads the thumbnail file.
    // An addition whose list cannot be stored is undone (its file removed) and reported as
    // failed, so the stored list never lacks a favourite the window shows.
    void loadLoved();
    // Stores the list in the preferences and the thumbnail (when there is one) as a PNG file.
    // False when the preferences could not be written (the thumbnail is a convenience and does
    // not count).
    bool storeLoved();
    // Writes `image` as PNG at `path`, replacing it atomically.
    static bool saveImage(const QImage& image, const QString& path);

    const QStringList& lovedImages() const { return lovedImageArray_; }
    int lovedImagesCount() const { return int(lovedImageArray_.size()); }
    void addLovedImage(const QString& path) { lovedImageArray_.prepend(path); }
    // Deletes the favourite's file (only one inside the favourites' folder) and takes it off the
    // list; the newest left becomes the thumbnail when the newest went. Nothing for an index
    // outside the list. When the shorter list cannot be stored the favourite stays, file and all,
    // so the stored list and the folder keep agreeing.
    void removeLovedImage(int index);

    const QImage& lastLovedImage() const { return lastLovedImage_; }
    void setLastLovedImage(const QImage& image) { lastLovedImage_ = image; }

private:
    void finished(const QString& path, const QImage& thumbnail);
    // After a failed storeLoved() and the list put back: the process's preferences hold it too.
    void keepListInPreferences();

    QStringList lovedImageArray_;
    QImage lastLovedImage_;
    std::unique_ptr<QThreadPool> doVAdozUrQueue_;
};

// The badge's text for `count` favourites: empty for none, the number up to 99, else "...".
QString LovedBadgeText(int count);
