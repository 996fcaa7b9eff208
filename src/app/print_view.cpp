#include "app/print_view.h"

#include "app/app_texts.h"
#include "platform/file_io.h"

#include <QBuffer>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>
#include <filesystem>

QString PrintView::printJobTitle() { return AppText("title"); }

QRectF PrintView::integralRect(const QRectF& frame) {
    const QRectF r = frame.normalized();
    const double left = std::floor(r.left()), top = std::floor(r.top());
    return {left, top, std::ceil(r.right()) - left, std::ceil(r.bottom()) - top};
}

QRectF PrintView::imageRect() const {
    if (image_.isNull()) return {};
    const QRectF r = integralRect(frame_);
    const double iw = image_.width(), ih = image_.height();
    const double scale = std::min(r.width() / iw, r.height() / ih);
    // The offset is in the frame's own units: the scaled image sits centred in the frame.
    return {r.x() + (r.width() - iw * scale) * 0.5, r.y() + (r.height() - ih * scale) * 0.5, iw * scale, ih * scale};
}

void PrintView::paint(QPainter& painter) const {
    if (image_.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), image_);
    painter.restore();
}

namespace {
// Draws `image` fitted into the printable area `area` (device pixels) of the page being painted;
// the painter's origin is the area's top left.
void paintPage(QPainter& painter, QSizeF area, const QImage& image) {
    const PrintView view(QRectF(QPointF(0, 0), area), image);
    view.paint(painter);
}

// A PDF file is made whole in memory and then put in place of the file in one step: the printer's
// own PDF output drops write errors (a full disk, /dev/full) and reports a print that wrote
// nothing as done. This way a failed write is known, and an earlier file stays as it was.
bool printToFile(const QPrinter& printer, const QImage& image) {
    QBuffer pdf;
    if (!pdf.open(QIODevice::WriteOnly)) return false;
    {
        QPdfWriter writer(&pdf);
        writer.setPdfVersion(printer.pdfVersion());
        writer.setTitle(printer.docName());
        writer.setCreator(printer.creator());
        writer.setResolution(printer.resolution());
        if (!writer.setPageLayout(printer.pageLayout())) return false;
        QPainter painter;
        if (!painter.begin(&writer)) return false;
        paintPage(painter, writer.pageLayout().paintRectPixels(writer.resolution()).size(), image);
        if (!painter.end()) return false;
    }
    const QByteArray& bytes = pdf.data();
    const std::filesystem::path file(QFile::encodeName(printer.outputFileName()).toStdString());
    return ReplaceUserFile(file, bytes.constData(), std::size_t(bytes.size()));
}
}  // namespace

bool PrintImage(QPrinter& printer, const QImage& image) {
    if (image.isNull()) return false;
    printer.setDocName(PrintView::printJobTitle());
    // A print asked for in grey is drawn grey, as the printer's own PDF output does.
    const QImage page =
        printer.colorMode() == QPrinter::GrayScale ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return printToFile(printer, page);
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    paintPage(painter, printer.pageRect(QPrinter::DevicePixel).size(), page);
    return painter.end() && printer.printerState() != QPrinter::Error;
}

namespace {
// The paper sizes offered, most common first.
constexpr QPageSize::PageSizeId kPaperSizes[] = {QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A3,
                                                 QPageSize::A5};
}  // namespace

PageSetupSheet::PageSetupSheet(QPrinter& printer, QWidget* parent) : QDialog(parent), printer_(printer) {
    setWindowTitle(AppText("Page Setup..."));
    auto* form = new QFormLayout(this);
    form->addRow(AppText("Paper size:"), paper_ = new QComboBox(this));
    auto* orientation = new QHBoxLayout;
    orientation->addWidget(portrait_ = new QRadioButton(AppText("Portrait"), this));
    orientation->addWidget(landscape_ = new QRadioButton(AppText("Landscape"), this));
    form->addRow(AppText("Orientation:"), orientation);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(AppText("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(AppText("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    form->addRow(buttons);
    paper_->setObjectName("paperSize");
    portrait_->setObjectName("portrait");
    landscape_->setObjectName("landscape");

    // The printer's current choice is selected, added to the list when it is not there.
    const QPageLayout layout = printer_.pageLayout();
    for (QPageSize::PageSizeId id : kPaperSizes) paper_->addItem(QPageSize::name(id), int(id));
    const QPageSize::PageSizeId current = layout.pageSize().id();
    if (paper_->findData(int(current)) < 0 && current != QPageSize::Custom)
        paper_->addItem(layout.pageSize().name(), int(current));
    paper_->setCurrentIndex(std::max(0, paper_->findData(int(current))));
    (layout.orientation() == QPageLayout::Landscape ? landscape_ : portrait_)->setChecked(true);

    connect(buttons, &QDialogButtonBox::accepted, this, &PageSetupSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PageSetupSheet::accept() {
    printer_.setPageSize(QPageSize(QPageSize::PageSizeId(paper_->currentData().toInt())));
    printer_.setPageOrientation(landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
    QDialog::accept();
}
