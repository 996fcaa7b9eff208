// The favourites' tool-bar button: the newest favourite's thumbnail with an oval badge at its
// top right holding the number of favourites. With no favourite it draws nothing at all.
#pragma once

#include <QRectF>
#include <QToolButton>

class VAdozUrManager;

class VAdozUrButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr QSize kButtonSize{48, 32};

    // Reads the count and the thumbnail from `store` at each paint.
    explicit VAdozUrButton(VAdozUrManager& store, QWidget* parent = nullptr);

    // The badge for an image drawn in `imageFrame`: 17 x 13 at its top right, reaching 6 past
    // the image's right edge.
    static QRectF badgeRect(const QRectF& imageFrame);
    // Where the thumbnail is drawn: centred in the button.
    QRectF imageFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void drawBadgeNumber(QPainter& painter, int number, const QRectF& badge);

    VAdozUrManager& store_;
};
