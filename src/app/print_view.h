// Printing one image: as large as the page's printable area allows without distortion, centred.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRectF>
#include <QString>

class QComboBox;
class QPainter;
class QPrinter;
class QRadioButton;

class PrintView {
public:
    PrintView(const QRectF& frame, QImage image) : frame_(frame), image_(std::move(image)) {}

    // The print job's name.
    static QString printJobTitle();
    // The frame with its edges moved outwards to whole units.
    static QRectF integralRect(const QRectF& frame);
    // Where the image lands: fitted into the integral frame and centred in it.
    QRectF imageRect() const;
    // Draws the whole image there (nothing without an image).
    void paint(QPainter& painter) const;

private:
    QRectF frame_;
    QImage image_;
};

// Prints `image` on one page of `printer` (its paint rectangle as the frame), with the job named
// after the program. To a PDF file, the file is written whole or not at all (an earlier one keeps
// its place and mode). False when nothing could be printed or the file could not be written.
bool PrintImage(QPrinter& printer, const QImage& image);

// Page setup as a sheet: paper size and orientation, applied to the printer when accepted and
// kept there for every print that follows. (Qt's own page setup dialog sets its printer only from
// a blocking exec(), and not at all for printers that write PDF files.)
class PageSetupSheet : public QDialog {
    Q_OBJECT
public:
    PageSetupSheet(QPrinter& printer, QWidget* parent);

    QComboBox* paperCombo() const { return paper_; }
    QRadioButton* portraitButton() const { return portrait_; }
    QRadioButton* landscapeButton() const { return landscape_; }

public slots:
    void accept() override;

private:
    QPrinter& printer_;
    QComboBox* paper_ = nullptr;
    QRadioButton* portrait_ = nullptr;
    QRadioButton* landscape_ = nullptr;
};
