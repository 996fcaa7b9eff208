/*
 * Builds the fine-tuning panel from the static row table kRows, where each row binds one feature's
 * switch, sliders, colour wells and template strips to byte offsets inside FaceBeautifulParams.
 * The panel edits its own copy of the block, fparam_: every control writes its value at its row's
 * offset and then calls doBeautifulAction, which hands the whole block to the receiver. setParam
 * copies a block in and uiUpdate pushes it back into the controls, with slider signals blocked so
 * that showing a block triggers no render. Controls get prefixed object names so they can be found
 * again by name, and colour wells open a shared callout popup.
 */
#include "app/manual_panel.h"

#include "app/app_texts.h"
#include "app/attached_window.h"
#include "app/drawn_views.h"
#include "app/kb_controls.h"
#include "engine/app_paths.h"
#include "engine/feature_model.h"

#include <QButtonGroup>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Gives the byte offset of a field inside the block's Organ member; kRows stores only these
// offsets, and the helpers below read and write through them, so each offset must go with the type
// its caller uses.
#define FIELD(path) offsetof(FaceBeautifulParams, Organ.path)

// Page indices for kRows' page column, in the same order as kPageKeys and kPageImages.
constexpr int kSkin = 0, kFace = 1, kEyes = 2, kMouth = 3;

// The catch-light template has no strip: styles alone set it.
const ManualRow kRows[] = {
    {"DeBlemish", "SkinRegion_DeBlemish", kSkin, FIELD(SkinRegion.DeBlemish.bEnable)},
    {"DePouch", "SkinRegion_DePouch", kSkin, FIELD(SkinRegion.Depoush.bEnable)},
    {"SkinSoften", "SkinRegion_SkinSoften", kSkin, FIELD(SkinRegion.SkinSoften.bEnable),
     {{{"SkinRegion_SkinSoften", FIELD(SkinRegion.SkinSoften.nIntensity)}}}},
    {"AntiShine", "SkinRegion_AntiShine", kSkin, FIELD(SkinRegion.AntiShine.bEnable),
     {{{"SkinRegion_AntiShine", FIELD(SkinRegion.AntiShine.nIntensity)}}}},
    {"SkinColor", "SkinRegion_SkinColor", kSkin, FIELD(SkinRegion.SkinColor.bEnable),
     {{{"SkinRegion_SkinColor", FIELD(SkinRegion.SkinColor.nIntensity)}}}},
    {"SkinWhiten", "SkinRegion_SkinWhiten", kSkin, FIELD(SkinRegion.SkinWhiten.bEnable),
     {{{"SkinRegion_SkinWhiten", FIELD(SkinRegion.SkinWhiten.nIntensity)}}}},
    {"Blush", "SkinRegion_Blush", kSkin, FIELD(SkinRegion.Blush.bEnable),
     {{{"SkinRegion_Blush", FIELD(SkinRegion.Blush.nIntensity)}}},
     {{{"SkinRegion_Brush1", FIELD(SkinRegion.Blush.cArray.pcrBGRs[0]), 1, "Blush.ini"},
       {"SkinRegion_Brush2", FIELD(SkinRegion.Blush.cArray.pcrBGRs[1]), 2, "Blush.ini"}}},
     {{{"blush", FIELD(SkinRegion.Blush.strTemplate), 8, "featuremodel/blush"}}},
     {},
     FIELD(SkinRegion.Blush.cArray),
     "featuremodel/blush"},
    {"Fundation", "SkinRegion_Fundation", kSkin, FIELD(SkinRegion.Fundation.bEnable),
     {{{"SkinRegion_Fundation", FIELD(SkinRegion.Fundation.nIntensity)}}},
     {{{"SkinRegion_Fundation", FIELD(SkinRegion.Fundation.cColor), 0, "Fundation.ini"}}}},
    {"CheckUp", "FaceRegion_CheckUp", kFace, FIELD(FaceRegion.CheckUp.bEnable),
     {{{"FaceRegion_CheckUp", FIELD(FaceRegion.CheckUp.nIntensity)}}}},
    {"SlenderFace", "FaceRegion_SlenderFace", kFace, FIELD(FaceRegion.SlenderFace.bEnable),
     {{{"FaceRegion_SlenderFace", FIELD(FaceRegion.SlenderFace.nIntensity)}}}},
    {"TZone", "FaceRegion_TZone", kFace, FIELD(FaceRegion.TZone.bEnable),
     {{{"FaceRegion_TZone", FIELD(FaceRegion.TZone.nIntensity)}}}},
    {"EyeBrighten", "EyeRegion_EyeBrighten", kEyes, FIELD(EyeRegion.EyeBrighten.bEnable),
     {{{"EyeRegion_EyeBrighten", FIELD(EyeRegion.EyeBrighten.nIntensity)}}}},
    {"EyeEnlarger", "EyeRegion_EyeEnlarger", kEyes, FIELD(EyeRegion.EyeEnlarger.bEnable),
     {{{"EyeRegion_EyeEnlarger", FIELD(EyeRegion.EyeEnlarger.nIntensity)}}}},
    {"EyeLiner", "EyeRegion_EyeLiner", kEyes, FIELD(EyeRegion.EyeLiner.bEnable),
     {{{"EyeRegion_EyeLiner", FIELD(EyeRegion.EyeLiner.nIntensity)}}},
     {{{"EyeRegion_EyeLiner", FIELD(EyeRegion.EyeLiner.cColor), 3, "eyeLiner.ini"}}},
     {{{"eyeline_lower", FIELD(EyeRegion.EyeLiner.strTemplate_Lower), 0, "featuremodel/eyeline_lower"},
       {"eyeline_upper", FIELD(EyeRegion.EyeLiner.strTemplate_Upper), 1, "featuremodel/eyeline_upper"}}}},
    {"EyeShadow", "EyeRegion_EyeShadow", kEyes, FIELD(EyeRegion.EyeShadow.bEnable),
     {{{"EyeRegion_EyeShadow", FIELD(EyeRegion.EyeShadow.nIntensity), "Intensity", "Intensity"},
       {"EyeRegion_EyeShadowFlash", FIELD(EyeRegion.EyeShadow.nFlashIntensity)}}},
     {{{"EyeRegion_EyeShadow1", FIELD(EyeRegion.EyeShadow.cArray.pcrBGRs[0]), 6, "eyeShadow.ini"},
       {"EyeRegion_EyeShadow2", FIELD(EyeRegion.EyeShadow.cArray.pcrBGRs[1]), 7, "eyeShadow.ini"},
       {"EyeRegion_EyeShadow3", FIELD(EyeRegion.EyeShadow.cArray.pcrBGRs[2]), 8, "eyeShadow.ini"}}},
     {{{"eyeshadow", FIELD(EyeRegion.EyeShadow.strTemplate), 7, "featuremodel/eyeshadow"}}},
     {"EyeRegion_EyeShadowFlash", FIELD(EyeRegion.EyeShadow.bFlashEnable), "Glitter"},
     FIELD(EyeRegion.EyeShadow.cArray),
     "featuremodel/eyeshadow"},
    {"IRIS", "EyeRegion_IRIS", kEyes, FIELD(EyeRegion.IRIS.bEnable),
     {{{"EyeRegion_IRIS", FIELD(EyeRegion.IRIS.nIntensity)}}},
     {{{"EyeRegion_IRIS", FIELD(EyeRegion.IRIS.cColor), 4, "IRIS.ini"}}},
     {{{"iriscolor", FIELD(EyeRegion.IRIS.strTemplate), 4, "featuremodel/iriscolor"}}}},
    {"ContactLens", "EyeRegion_ContactLens", kEyes, FIELD(EyeRegion.ContactLens.bEnable),
     {{{"EyeRegion_ContactLens", FIELD(EyeRegion.ContactLens.nIntensity)}}},
     {},
     {{{"contactlens", FIELD(EyeRegion.ContactLens.strTemplate), 6, "featuremodel/contactlens"}}}},
    {"EyeLash", "EyeRegion_EyeLash", kEyes, FIELD(EyeRegion.EyeLash.bEnable),
     {{{"EyeRegion_EyeLash", FIELD(EyeRegion.EyeLash.nIntensity)}}},
     {{{"EyeRegion_EyeLash", FIELD(EyeRegion.EyeLash.cColor), 5, "eyeLash.ini"}}},
     {{{"eyelash_lower", FIELD(EyeRegion.EyeLash.strTemplate_Lower), 2, "featuremodel/eyelash_lower"},
       {"eyelash_upper", FIELD(EyeRegion.EyeLash.strTemplate_Upper), 3, "featuremodel/eyelash_upper"}}}},
    {"CatchLight", "EyeRegion_CatchLight", kEyes, FIELD(EyeRegion.CatchLight.bEnable)},
    {"EyeBrow", "EyeRegion_EyeBrow", kEyes, FIELD(EyeRegion.EyeBrow.bEnable),
     {{{"EyeRegion_EyeBrow", FIELD(EyeRegion.EyeBrow.nIntensity), "Darken", "darken"},
       {"EyeRegion_EyeBrowBushy", FIELD(EyeRegion.EyeBrow.nThicknessIntensity)}}},
     {{{"EyeRegion_EyeBrow", FIELD(EyeRegion.EyeBrow.cColor), 9, "EyeBrow.ini"}}},
     {{{"eyebrow", FIELD(EyeRegion.EyeBrow.strTemplate), 9, "featuremodel/eyebrow"}}},
     {"EyeRegion_EyeBrowThickness", FIELD(EyeRegion.EyeBrow.bThicknessEnable), "Thicken"}},
    {"TeethWhiten", "MouthRegion_TeethWhiten", kMouth, FIELD(MouthRegion.TeethWhiten.bEnable),
     {{{"MouthRegion_TeethWhiten", FIELD(MouthRegion.TeethWhiten.nIntensity)}}}},
    {"Lipstick", "MouthRegion_Lipstick", kMouth, FIELD(MouthRegion.Lipstick.bEnable),
     {{{"MouthRegion_Lipstick", FIELD(MouthRegion.Lipstick.nIntensity), "Intensity", "Intensity2"},
       {"MouthRegion_LipstickGloss", FIELD(MouthRegion.Lipstick.nGlossIntensity)}}},
     {{{"MouthRegion_Lipstick", FIELD(MouthRegion.Lipstick.cColor), 10, "Lipstick.ini"}}},
     {},
     {"MouthRegion_LipstickGloss", FIELD(MouthRegion.Lipstick.bGlossEnable), "Gloss"}},
    {"LipTattoos", "MouthRegion_LipTattoos", kMouth, FIELD(MouthRegion.LipTattoos.bEnable),
     {{{"MouthRegion_LipTattoos", FIELD(MouthRegion.LipTattoos.nIntensity)}}},
     {},
     {{{"liptattoos", FIELD(MouthRegion.LipTattoos.strTemplate), 10, "featuremodel/liptattoos"}}},
     {},
     kNoField,
     nullptr,
     true},
    {"Smile", "MouthRegion_Smile", kMouth, FIELD(MouthRegion.Smile.bEnable),
     {{{"MouthRegion_Smile", FIELD(MouthRegion.Smile.nIntensity)}}}},
};

#undef FIELD

// The block's fields by byte offset.
template <class T>
T readField(const FaceBeautifulParams& block, std::size_t offset) {
    // The copy goes through memcpy, so the offset needs no alignment for T; the caller must pick a
    // T that matches the field's real type and size.
    T value;
    std::memcpy(&value, reinterpret_cast<const MByte*>(&block) + offset, sizeof value);
    return value;
}
template <class T>
void writeField(FaceBeautifulParams& block, std::size_t offset, T value) {
    // Writes exactly sizeof value bytes at the offset, so passing an int where the field is a
    // ParamBool would overwrite its neighbours.
    std::memcpy(reinterpret_cast<MByte*>(&block) + offset, &value, sizeof value);
}
// Any nonzero ParamBool counts as on.
bool flag(const FaceBeautifulParams& block, std::size_t offset) { return readField<ParamBool>(block, offset) != 0; }
// Points into the block itself, so the text is only valid while that block lives and relies on the
// field being zero-terminated, which templateChosen keeps.
const char* text(const FaceBeautifulParams& block, std::size_t offset) {
    return reinterpret_cast<const char*>(&block) + offset;
}
// Returns a copy; changes reach the block only through writeField.
COLOR_ARRAY colorArray(const FaceBeautifulParams& block, std::size_t offset) { return readField<COLOR_ARRAY>(block, offset); }

// Text keys for the page buttons, indexed by kSkin to kMouth.
const char* const kPageKeys[ManualPanel::kPageCount] = {"IDS_Skin", "IDS_Face", "IDS_Eyes", "IDS_Mouth"};
// Each page button's picture, plain and chosen.
const char* const kPageImages[ManualPanel::kPageCount][2] = {
    {"skin", "skin_check"}, {"faces", "face_check"}, {"eyes", "eyes_check"}, {"mouth", "mouth_check"}};
constexpr int kPageImageSize = 32;

// The colours a template carries: "ColorList" of "<path without extension>.ini".
void GetFeatureColorArray(const std::string& path, COLOR_ARRAY* colors) {
    // Paths under four characters are ignored, leaving the caller's array as it was.
    if (path.size() < 4) return;
    // Cuts at the last dot and caps the stem at 1023 characters; for example a path ending
    // "blush/b2.png" becomes the same path ending "blush/b2", and a path with no dot is kept
    // whole.
    const std::size_t dot = path.rfind('.');
    const std::string stem = path.substr(0, std::min<std::size_t>(dot == std::string::npos ? path.size() : dot, 1023));
    // Only the colour output is asked for; the other outputs are passed as null.
    LoadModelFromFile(nullptr, stem.c_str(), nullptr, colors);
}

}  // namespace

// The row table read-only, in the same order as the controls_ entries.
std::span<const ManualRow> ManualRows() { return kRows; }

// An empty resources argument falls back to ResourceDir; fparam_ starts as a fresh block until
// setParam replaces it.
ManualPanel::ManualPanel(ManualLookReceiver& receiver, QWidget* parent, const QString& resources)
    : QWidget(parent),
      receiver_(receiver),
      resources_(resources.isEmpty() ? QString::fromStdString(ResourceDir().string()) : resources),
      fparam_(FaceBeautifulParams::NewBlock()) {
    setObjectName("manualPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* buttons = new QHBoxLayout;
    // QButtonGroup is exclusive by default, so checking one page button unchecks the others.
    auto* group = new QButtonGroup(this);
    for (int p = 0; p < kPageCount; ++p) {
        auto* button = new QToolButton(this);
        button->setText(AppText(kPageKeys[p]));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIconSize(QSize(kPageImageSize, kPageImageSize));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        group->addButton(button, p);
        buttons->addWidget(button);
        pageButtons_[std::size_t(p)] = button;
        connect(button, &QToolButton::clicked, this, [this, p] { showPage(p); });
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    // Each page is a scroll area around a widget holding a grid; the inner widgets are kept in
    // pages so buildRow can add rows to the right grid.
    pages_ = new QStackedWidget(this);
    std::array<QWidget*, kPageCount> pages{};
    for (int p = 0; p < kPageCount; ++p) {
        auto* scroll = new QScrollArea(pages_);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        pages[std::size_t(p)] = new QWidget(scroll);
        new QGridLayout(pages[std::size_t(p)]);
        scroll->setWidget(pages[std::size_t(p)]);
        pages_->addWidget(scroll);
    }
    layout->addWidget(pages_, 1);

    // controls_[i] belongs to kRows[i]; lambdas find their controls as &row - kRows, which only
    // works because every row reference points into kRows.
    controls_.resize(std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) buildRow(kRows[i], controls_[i], pages[std::size_t(kRows[i].page)]);
    // The row index taken from the item count is at least one past the last used row, so the
    // stretch sits below all rows and keeps them packed at the top of the page.
    for (QWidget* page : pages) static_cast<QGridLayout*>(page->layout())->setRowStretch(page->layout()->count(), 1);
    // Also runs uiUpdate, so the controls show the initial block.
    showPage(0);
}

ManualPanel::~ManualPanel() { delete colorPopup_; }

void ManualPanel::buildRow(const ManualRow& row, RowControls& controls, QWidget* page) {
    auto* grid = static_cast<QGridLayout*>(page->layout());
    // Each row starts below whatever the grid already holds, and line advances as more lines are
    // added.
    int line = grid->rowCount();
    controls.check = new KBCheckBox(AppText(row.feature), page);
    controls.check->setObjectName(QString("chck_") + row.name);
    grid->addWidget(controls.check, line, 0);
    // Capturing row by reference is sound because it refers to a kRows entry, which has static
    // storage.
    connect(controls.check, &QCheckBox::clicked, this, [this, &row](bool on) { checked(row, on); });

    for (std::size_t s = 0; s < row.sliders.size(); ++s) {
        const ManualSlider& def = row.sliders[s];
        // The table's fixed-size arrays end in empty entries with a null name; those are skipped.
        if (def.name == nullptr) continue;
        // A caption takes its own line, right-aligned in column 0, and the slider shares that line
        // in column 1; without a caption the first slider sits beside the switch.
        if (def.caption != nullptr) {
            auto* caption = new QLabel(AppText(def.caption), page);
            caption->setObjectName(QString("txt_") + def.captionName);
            // In the switches' own type.
            caption->setFont(controls.check->font());
            caption->setPalette(controls.check->palette());
            grid->addWidget(caption, ++line, 0, Qt::AlignRight);
        }
        // The second slider always gets a new line, with the row's sub switch to its left; for
        // EyeShadow the switch is on line L, "Intensity" and its slider on L+1, and "Glitter" with
        // the flash slider on L+2.
        if (s == 1) {
            ++line;
            if (row.sub.name != nullptr) {
                controls.sub = new KBCheckBox(AppText(row.sub.caption), page);
                controls.sub->setObjectName(QString("chck_") + row.sub.name);
                grid->addWidget(controls.sub, line, 0, Qt::AlignRight);
                connect(controls.sub, &QCheckBox::clicked, this, [this, &row](bool on) {
                    writeField<ParamBool>(fparam_, row.sub.field, on ? 1 : 0);
                    controls_[std::size_t(&row - kRows)].sliders[1]->setEnabled(flag(fparam_, row.enable));
                    doBeautifulAction();
                });
            }
        }
        auto* slider = new QSlider(Qt::Horizontal, page);
        slider->setObjectName(QString("slid_") + def.name);
        slider->setRange(0, kSliderMax);
        // One drag, one render and one undo step.
        slider->setTracking(false);
        grid->addWidget(slider, line, 1);
        controls.sliders[s] = slider;
        // The field offset is captured by value, and the slider's 0..kSliderMax value is stored
        // directly as an MInt32.
        connect(slider, &QSlider::valueChanged, this, [this, field = def.field](int value) {
            writeField<MInt32>(fparam_, field, value);
            doBeautifulAction();
        });
    }

    // All of a row's wells share one horizontal layout on a line of their own in column 1.
    auto* wells = new QHBoxLayout;
    for (std::size_t w = 0; w < row.wells.size(); ++w) {
        const ManualWell& def = row.wells[w];
        if (def.name == nullptr) continue;
        // Each well gets its ini file from the featuremodel folder under the resources path.
        auto* well = new ColorWell(def.type, QDir(resources_).filePath(QString("featuremodel/") + def.ini), page);
        well->setObjectName(QString("color_") + def.name);
        well->setPresenter(this);
        wells->addWidget(well);
        controls.wells[w] = well;
        connect(well, &ColorWell::colorChosen, this, [this, field = def.field](const QColor& colour) {
            // The chosen colour is converted to the block's colour value and stored as an MUInt32
            // at the well's field.
            writeField<MUInt32>(fparam_, field, QColorToColorRef(colour));
            doBeautifulAction();
        });
    }
    if (!wells->isEmpty()) {
        wells->addStretch();
        grid->addLayout(wells, ++line, 1);
    } else {
        // A layout that never reached the grid has no owner, so it is deleted here.
        delete wells;
    }

    // Each template strip takes its own line across both columns.
    for (std::size_t t = 0; t < row.strips.size(); ++t) {
        const ManualStrip& def = row.strips[t];
        if (def.name == nullptr) continue;
        auto* strip = new TemplateViewController(def.type, QDir(resources_).filePath(def.folder), page);
        strip->setObjectName(QString("controller_") + def.name);
        grid->addWidget(strip, ++line, 0, 1, 2);
        controls.strips[t] = strip;
        connect(strip, &TemplateViewController::templateChosen, this,
                [this, &row, t](const QString& name) { templateChosen(row, int(t), name); });
    }

    // A hidden row keeps its controls, and uiUpdate still keeps them in step with the block; only
    // their visibility changes. The hidden row in kRows has no wells, and wells are not hidden
    // here.
    if (row.hidden) {
        controls.check->hide();
        for (QSlider* s : controls.sliders)
            if (s) s->hide();
        for (TemplateViewController* s : controls.strips)
            if (s) s->hide();
    }
}

// ---- Actions.

void ManualPanel::checked(const ManualRow& row, bool on) {
    // The switch is written first, so enableRow and the render both see the new state.
    writeField<ParamBool>(fparam_, row.enable, on ? 1 : 0);
    enableRow(row, controls_[std::size_t(&row - kRows)]);
    doBeautifulAction();
}

void ManualPanel::templateChosen(const ManualRow& row, int strip, const QString& name) {
    // The strip index selects which template field of the row receives the name.
    const std::size_t field = row.strips[std::size_t(strip)].field;
    // Cut so that the field stays terminated.
    const QByteArray utf8 = name.toUtf8();
    char* dest = reinterpret_cast<char*>(&fparam_) + field;
    // At most kTemplateNameSize - 1 bytes are copied, and the memset zeroes the rest, so the last
    // byte of the field is always zero.
    const std::size_t n = std::min<std::size_t>(std::size_t(utf8.size()), kTemplateNameSize - 1);
    std::memset(dest, 0, kTemplateNameSize);
    std::memcpy(dest, utf8.constData(), n);
    // Only rows with a colour array (Blush and EyeShadow) reload colours from the chosen template.
    // The array starts from the block's current one, so if GetFeatureColorArray returns early the
    // same array is written back.
    if (row.colorArray != kNoField) {
        COLOR_ARRAY colors = colorArray(fparam_, row.colorArray);
        const QString path = QDir(resources_).filePath(QString(row.colorFolder) + "/" + QString::fromUtf8(dest));
        GetFeatureColorArray(path.toStdString(), &colors);
        writeField<COLOR_ARRAY>(fparam_, row.colorArray, colors);
        // The number of colours may have changed, so the wells' visibility and colours are
        // refreshed.
        colorShow(row, controls_[std::size_t(&row - kRows)]);
    }
    // A template chosen while its feature is off waits for the next change.
    if (flag(fparam_, row.enable)) doBeautifulAction();
}

// Every control edit ends here: the whole block goes to the receiver, then the receiver is asked
// to unselect the style.
void ManualPanel::doBeautifulAction() {
    receiver_.doFaceBeautifulActionWithParam(fparam_);
    receiver_.unselectStyle();
}

// ---- Showing the block.

void ManualPanel::setParam(const FaceBeautifulParams* block) {
    // A null block leaves the panel's current block and controls as they are.
    if (block == nullptr) return;
    fparam_ = *block;
    // The copy is tied to no style, so blocks sent back from this panel carry a style index of -1.
    fparam_.styleIndex = -1;
    uiUpdate();
}

// Sliders, wells and strips follow the feature's switch; the switch and the sub switch stay
// enabled.
void ManualPanel::enableRow(const ManualRow& row, const RowControls& controls) {
    const bool on = flag(fparam_, row.enable);
    for (QSlider* s : controls.sliders)
        if (s) s->setEnabled(on);
    for (ColorWell* w : controls.wells)
        if (w) w->setEnabled(on);
    for (TemplateViewController* s : controls.strips)
        if (s) s->setEnabled(on);
}

// The wells show the colour array rather than their own fields; for Blush and EyeShadow these are
// the same pcrBGRs entries.
void ManualPanel::colorShow(const ManualRow& row, const RowControls& controls) {
    const COLOR_ARRAY colors = colorArray(fparam_, row.colorArray);
    const bool on = flag(fparam_, row.enable);
    for (std::size_t w = 0; w < controls.wells.size(); ++w) {
        ColorWell* well = controls.wells[w];
        if (well == nullptr) continue;
        // The first well always shows, and well w shows only when lNum exceeds w; with lNum 2,
        // EyeShadow shows two wells and hides the third, and with lNum 0 the first well still
        // shows.
        const bool shown = w == 0 || colors.lNum > MInt32(w);
        well->setVisible(shown);
        well->setEnabled(on);
        well->setColor(ColorRefToQColor(colors.pcrBGRs[w]));
    }
}

void ManualPanel::uiUpdate() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const ManualRow& row = kRows[i];
        RowControls& c = controls_[i];
        // setChecked does not emit clicked, so updating the switches starts no render.
        c.check->setChecked(flag(fparam_, row.enable));
        for (std::size_t s = 0; s < row.sliders.size(); ++s) {
            if (c.sliders[s] == nullptr) continue;
            // Blocks valueChanged, which would otherwise write the value back and render once per
            // slider.
            const QSignalBlocker quiet(c.sliders[s]);
            c.sliders[s]->setValue(readField<MInt32>(fparam_, row.sliders[s].field));
        }
        // The feature's own switch on its second slider follows the block like the rest.
        if (c.sub) c.sub->setChecked(flag(fparam_, row.sub.field));
        for (std::size_t w = 0; w < row.wells.size(); ++w)
            if (c.wells[w]) c.wells[w]->setColor(ColorRefToQColor(readField<MUInt32>(fparam_, row.wells[w].field)));
        for (std::size_t t = 0; t < row.strips.size(); ++t)
            if (c.strips[t]) c.strips[t]->setName(text(fparam_, row.strips[t].field));
        // Runs after the values are set, so the enabled state matches the block just shown.
        enableRow(row, c);
        // Runs last, so the array's count and colours decide which wells show, over the per-field
        // colours set above.
        if (row.colorArray != kNoField) colorShow(row, c);
    }
}

void ManualPanel::showPage(int page) {
    // Out-of-range pages are ignored and leave the current page.
    if (page < 0 || page >= kPageCount) return;
    page_ = page;
    // Needed when the call comes from code, as it does in the constructor; the exclusive group
    // then unchecks the other page buttons.
    pageButtons_[std::size_t(page)]->setChecked(true);
    // The chosen page's button shows its "_check" picture, the others their plain one.
    for (int p = 0; p < kPageCount; ++p) pageButtons_[std::size_t(p)]->setIcon(ArtworkIcon(kPageImages[p][p == page ? 1 : 0]));
    pages_->setCurrentIndex(page);
    // Each page switch pushes the block into every control again, not only those on the new page.
    uiUpdate();
}

// ---- Controls by name.

namespace {
// findChild searches recursively by default, which is needed because the controls sit inside page
// widgets within scroll areas; it returns null when no child of that type has the name.
template <class W>
W* byName(const QWidget* panel, const char* prefix, const char* name) {
    return panel->findChild<W*>(QString(prefix) + name);
}
}  // namespace

// The prefixes match those buildRow gives each kind of control, so callers pass the table's name
// without a prefix.
KBCheckBox* ManualPanel::checkBox(const char* name) const { return byName<KBCheckBox>(this, "chck_", name); }
QSlider* ManualPanel::slider(const char* name) const { return byName<QSlider>(this, "slid_", name); }
ColorWell* ManualPanel::well(const char* name) const { return byName<ColorWell>(this, "color_", name); }
TemplateViewController* ManualPanel::strip(const char* name) const {
    return byName<TemplateViewController>(this, "controller_", name);
}
QLabel* ManualPanel::caption(const char* name) const { return byName<QLabel>(this, "txt_", name); }

// ---- The colour popup.

void ManualPanel::showColor(QWidget* sender, QWidget* view) {
    // Beside the control: its right edge, 15 above its middle.
    const QPoint topLeft = sender->mapTo(window(), QPoint(0, 0));
    // With the sender's top-left at (100, 40) in the window and a size of 30 by 20, the arrow
    // points to (130, 35).
    showColorByPoint(QPointF(topLeft.x() + sender->width(), topLeft.y() + sender->height() / 2.0 - 15), view);
}

void ManualPanel::showColorByPoint(QPointF pointInWindow, QWidget* view) {
    // One popup at a time. The window owns it; it goes once closed.
    if (colorPopup_) colorPopup_->close();
    // release takes the popup out of the unique_ptr; from then on the deleteLater connection below
    // is what frees it.
    PopupWindow* popup = PopupWindow::create(view, pointInWindow, window(), kCalloutRight, 10.0).release();
    colorPopup_ = popup;
    popup->setBackgroundColor(Qt::white);
    popup->setBorderColor(QColor::fromRgbF(0, 0, 0, 0.65f));
    popup->setViewMargin(2.0);
    popup->setBorderWidth(1.0);
    popup->setCornerRadius(5.0);
    popup->setArrowBaseWidth(15.0);
    popup->setArrowHeight(8.0);
    // Using the popup as the connection's context ties the connection to the popup's own lifetime.
    connect(popup, &PopupWindow::closed, popup, &QObject::deleteLater);
    popup->runModal();
}
