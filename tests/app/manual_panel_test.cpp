// The fine-tune page on the offscreen platform over a recording receiver: every control onto its
// own bytes of the block with one call per change, the enabling, colour counts, templates chosen
// while a feature is off, wells and strips. Screenshots go to $LUMELLE_SCREENSHOTS.
#include "app/app_modal.h"
#include "app/color_well.h"
#include "app/drawn_views.h"
#include "app/kb_controls.h"
#include "app/manual_panel.h"

#include "offscreen_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QListWidget>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Receives the panel's output: each block the panel applies is copied into blocks in call order,
// and each style unselect is counted. Tests read both and then reset them by hand.
struct RecordingReceiver : ManualLookReceiver {
    std::vector<FaceBeautifulParams> blocks;
    int unselects = 0;
    void doFaceBeautifulActionWithParam(const FaceBeautifulParams& block) override { blocks.push_back(block); }
    void unselectStyle() override { ++unselects; }
};

using Field = std::function<void*(FaceBeautifulParams&)>;
// One control as the panel names it, an accessor that returns the address of that control's field
// inside any block, and the byte width of the field. The sizes are written by hand, so the byte
// check in expectOneChange trusts them rather than sizeof.
struct Expect {
    const char* name;
    Field field;
    std::size_t size;
};
// Builds a lambda that returns &p.Organ.path as void*, so one row can point at a member at any
// depth, including array entries. The macro is undefined again after the last table.
#define F(path) [](FaceBeautifulParams& p) -> void* { return &p.Organ.path; }

// Written from the block's layout, apart from the panel's own table.
const Expect kChecks[] = {
    {"SkinRegion_DeBlemish", F(SkinRegion.DeBlemish.bEnable), 1},
    {"SkinRegion_DePouch", F(SkinRegion.Depoush.bEnable), 1},
    {"SkinRegion_SkinSoften", F(SkinRegion.SkinSoften.bEnable), 1},
    {"SkinRegion_AntiShine", F(SkinRegion.AntiShine.bEnable), 1},
    {"SkinRegion_SkinColor", F(SkinRegion.SkinColor.bEnable), 1},
    {"SkinRegion_SkinWhiten", F(SkinRegion.SkinWhiten.bEnable), 1},
    {"SkinRegion_Blush", F(SkinRegion.Blush.bEnable), 1},
    {"SkinRegion_Fundation", F(SkinRegion.Fundation.bEnable), 1},
    {"FaceRegion_CheckUp", F(FaceRegion.CheckUp.bEnable), 1},
    {"FaceRegion_SlenderFace", F(FaceRegion.SlenderFace.bEnable), 1},
    {"FaceRegion_TZone", F(FaceRegion.TZone.bEnable), 1},
    {"EyeRegion_EyeBrighten", F(EyeRegion.EyeBrighten.bEnable), 1},
    {"EyeRegion_EyeEnlarger", F(EyeRegion.EyeEnlarger.bEnable), 1},
    {"EyeRegion_EyeLiner", F(EyeRegion.EyeLiner.bEnable), 1},
    {"EyeRegion_EyeShadow", F(EyeRegion.EyeShadow.bEnable), 1},
    {"EyeRegion_EyeShadowFlash", F(EyeRegion.EyeShadow.bFlashEnable), 1},
    {"EyeRegion_IRIS", F(EyeRegion.IRIS.bEnable), 1},
    {"EyeRegion_ContactLens", F(EyeRegion.ContactLens.bEnable), 1},
    {"EyeRegion_EyeLash", F(EyeRegion.EyeLash.bEnable), 1},
    {"EyeRegion_CatchLight", F(EyeRegion.CatchLight.bEnable), 1},
    {"EyeRegion_EyeBrow", F(EyeRegion.EyeBrow.bEnable), 1},
    {"EyeRegion_EyeBrowThickness", F(EyeRegion.EyeBrow.bThicknessEnable), 1},
    {"MouthRegion_TeethWhiten", F(MouthRegion.TeethWhiten.bEnable), 1},
    {"MouthRegion_Lipstick", F(MouthRegion.Lipstick.bEnable), 1},
    {"MouthRegion_LipstickGloss", F(MouthRegion.Lipstick.bGlossEnable), 1},
    {"MouthRegion_LipTattoos", F(MouthRegion.LipTattoos.bEnable), 1},
    {"MouthRegion_Smile", F(MouthRegion.Smile.bEnable), 1},
};
// Every intensity is checked as a 4-byte field. A slider change may therefore touch only those
// four bytes of its own feature.
const Expect kSliders[] = {
    {"SkinRegion_SkinSoften", F(SkinRegion.SkinSoften.nIntensity), 4},
    {"SkinRegion_AntiShine", F(SkinRegion.AntiShine.nIntensity), 4},
    {"SkinRegion_SkinColor", F(SkinRegion.SkinColor.nIntensity), 4},
    {"SkinRegion_SkinWhiten", F(SkinRegion.SkinWhiten.nIntensity), 4},
    {"SkinRegion_Blush", F(SkinRegion.Blush.nIntensity), 4},
    {"SkinRegion_Fundation", F(SkinRegion.Fundation.nIntensity), 4},
    {"FaceRegion_CheckUp", F(FaceRegion.CheckUp.nIntensity), 4},
    {"FaceRegion_SlenderFace", F(FaceRegion.SlenderFace.nIntensity), 4},
    {"FaceRegion_TZone", F(FaceRegion.TZone.nIntensity), 4},
    {"EyeRegion_EyeBrighten", F(EyeRegion.EyeBrighten.nIntensity), 4},
    {"EyeRegion_EyeEnlarger", F(EyeRegion.EyeEnlarger.nIntensity), 4},
    {"EyeRegion_EyeLiner", F(EyeRegion.EyeLiner.nIntensity), 4},
    {"EyeRegion_EyeShadow", F(EyeRegion.EyeShadow.nIntensity), 4},
    {"EyeRegion_EyeShadowFlash", F(EyeRegion.EyeShadow.nFlashIntensity), 4},
    {"EyeRegion_IRIS", F(EyeRegion.IRIS.nIntensity), 4},
    {"EyeRegion_ContactLens", F(EyeRegion.ContactLens.nIntensity), 4},
    {"EyeRegion_EyeLash", F(EyeRegion.EyeLash.nIntensity), 4},
    {"EyeRegion_EyeBrow", F(EyeRegion.EyeBrow.nIntensity), 4},
    {"EyeRegion_EyeBrowBushy", F(EyeRegion.EyeBrow.nThicknessIntensity), 4},
    {"MouthRegion_TeethWhiten", F(MouthRegion.TeethWhiten.nIntensity), 4},
    {"MouthRegion_Lipstick", F(MouthRegion.Lipstick.nIntensity), 4},
    {"MouthRegion_LipstickGloss", F(MouthRegion.Lipstick.nGlossIntensity), 4},
    {"MouthRegion_LipTattoos", F(MouthRegion.LipTattoos.nIntensity), 4},
    {"MouthRegion_Smile", F(MouthRegion.Smile.nIntensity), 4},
};
// Blush and eye shadow have one well per entry of their colour arrays, addressed by index. The
// tests raise lNum before showing the block so that the later entries have wells on screen.
const Expect kWells[] = {
    {"SkinRegion_Fundation", F(SkinRegion.Fundation.cColor), 4},
    {"SkinRegion_Brush1", F(SkinRegion.Blush.cArray.pcrBGRs[0]), 4},
    {"SkinRegion_Brush2", F(SkinRegion.Blush.cArray.pcrBGRs[1]), 4},
    {"EyeRegion_EyeLiner", F(EyeRegion.EyeLiner.cColor), 4},
    {"EyeRegion_IRIS", F(EyeRegion.IRIS.cColor), 4},
    {"EyeRegion_EyeLash", F(EyeRegion.EyeLash.cColor), 4},
    {"EyeRegion_EyeShadow1", F(EyeRegion.EyeShadow.cArray.pcrBGRs[0]), 4},
    {"EyeRegion_EyeShadow2", F(EyeRegion.EyeShadow.cArray.pcrBGRs[1]), 4},
    {"EyeRegion_EyeShadow3", F(EyeRegion.EyeShadow.cArray.pcrBGRs[2]), 4},
    {"EyeRegion_EyeBrow", F(EyeRegion.EyeBrow.cColor), 4},
    {"MouthRegion_Lipstick", F(MouthRegion.Lipstick.cColor), 4},
};
// Templates without colours of their own (blush and eye shadow also fill their colour arrays).
const Expect kStrips[] = {
    {"eyeline_lower", F(EyeRegion.EyeLiner.strTemplate_Lower), kTemplateNameSize},
    {"eyeline_upper", F(EyeRegion.EyeLiner.strTemplate_Upper), kTemplateNameSize},
    {"eyelash_lower", F(EyeRegion.EyeLash.strTemplate_Lower), kTemplateNameSize},
    {"eyelash_upper", F(EyeRegion.EyeLash.strTemplate_Upper), kTemplateNameSize},
    {"iriscolor", F(EyeRegion.IRIS.strTemplate), kTemplateNameSize},
    {"contactlens", F(EyeRegion.ContactLens.strTemplate), kTemplateNameSize},
    {"eyebrow", F(EyeRegion.EyeBrow.strTemplate), kTemplateNameSize},
};
#undef F

// Gives the distance in bytes from the block's start to the field the accessor points at. The
// accessor only forms an address, so any block of the type gives the same answer. For example, a
// field 12 bytes in gives 12.
std::size_t offsetIn(FaceBeautifulParams& block, const Field& field) {
    return std::size_t(static_cast<MByte*>(field(block)) - reinterpret_cast<MByte*>(&block));
}

// The byte offsets at which two blocks differ.
std::vector<std::size_t> changedBytes(const FaceBeautifulParams& a, const FaceBeautifulParams& b) {
    // Compares all sizeof bytes of the two objects, padding included if the type has any. A change
    // anywhere in the block therefore shows up, not only changes in named members.
    std::vector<std::size_t> at;
    const auto* x = reinterpret_cast<const MByte*>(&a);
    const auto* y = reinterpret_cast<const MByte*>(&b);
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i]) at.push_back(i);
    return at;
}

// The resource folder is found two levels above LUMELLE_TEST_DATA. If that variable is unset,
// getenv returns null, the prefix is empty, and the path becomes "/../../resources".
QString resources() { return QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/../../resources"; }

// Every feature on, every flag and template field known: the default look with all switches set.
FaceBeautifulParams allOn() {
    // The default look is loaded first and the switches are set afterwards, so the load cannot
    // clear them.
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    block.LoadFromFile(nullptr, -1);
    // Each flag in kChecks is one byte and is set to 1, the sub-switches (flash, thickness, gloss)
    // too. Every check box therefore starts checked, and one click must turn it to 0.
    for (const Expect& c : kChecks) *static_cast<MByte*>(c.field(block)) = 1;
    return block;
}

// Does nothing unless LUMELLE_SCREENSHOTS is set. Pending events are processed before the grab so
// that layout and painting have caught up. A failed save ends only this helper, not the calling
// test.
void screenshot(QWidget& widget, const QString& name) {
    const char* dir = std::getenv("LUMELLE_SCREENSHOTS");
    if (dir == nullptr) return;
    QDir().mkpath(dir);
    QApplication::processEvents();
    ASSERT_TRUE(widget.grab().save(QString::fromUtf8(dir) + "/manual_" + name + ".png")) << name.toStdString();
}

class ManualPanelTest : public ::testing::Test {
protected:
    // The panel is sized and shown so that isVisibleTo, isVisible and geometry give real answers.
    // Tests change block_ and call setParam again to show their own variant.
    void SetUp() override {
        panel_.resize(340, 900);
        panel_.show();
        block_ = allOn();
        panel_.setParam(&block_);
    }
    // One change: exactly one call, touching only `field`'s bytes (and `alsoFrom..alsoTo`).
    void expectOneChange(const char* what, const Expect& e, const FaceBeautifulParams& before, std::size_t alsoFrom = 0,
                         std::size_t alsoTo = 0) {
        ASSERT_EQ(receiver_.blocks.size(), 1u) << what << " " << e.name;
        // offsetIn needs a non-const block, so it is given a copy. The accessor only computes an
        // address, so the offset is the same as in before.
        FaceBeautifulParams copy = before;
        const std::size_t from = offsetIn(copy, e.field);
        for (std::size_t at : changedBytes(before, receiver_.blocks[0]))
            EXPECT_TRUE((at >= from && at < from + e.size) || (at >= alsoFrom && at < alsoTo))
                << what << " " << e.name << " changed byte " << at;
        EXPECT_EQ(receiver_.unselects, 1) << e.name;
        receiver_.blocks.clear();
        receiver_.unselects = 0;
    }
    RecordingReceiver receiver_;
    // Declared after receiver_, so the receiver is built before the panel that takes it and is
    // destroyed after it.
    ManualPanel panel_{receiver_, nullptr, resources()};
    FaceBeautifulParams block_;
};

// Walks all four tables. Each control is measured against block_ shown afresh, with before read
// back from the panel rather than from block_.
TEST_F(ManualPanelTest, EveryControlWritesItsOwnBytesWithOneCall) {
    for (const Expect& e : kChecks) {
        panel_.setParam(&block_);
        QCheckBox* box = panel_.checkBox(e.name);
        ASSERT_NE(box, nullptr) << e.name;
        const FaceBeautifulParams before = panel_.param();
        box->click();
        expectOneChange("check", e, before);
        FaceBeautifulParams now = panel_.param();
        // allOn checked every box, so the single click must leave the field at 0.
        EXPECT_EQ(*static_cast<MByte*>(e.field(now)), 0) << e.name;
    }
    for (const Expect& e : kSliders) {
        panel_.setParam(&block_);
        QSlider* slider = panel_.slider(e.name);
        ASSERT_NE(slider, nullptr) << e.name;
        // With tracking off, a drag reports only on release. setValue below still emits a single
        // valueChanged.
        EXPECT_FALSE(slider->hasTracking()) << e.name;
        const FaceBeautifulParams before = panel_.param();
        // Picks 37, or 38 when the slider already shows 37, so the value always changes and
        // exactly one call is due.
        slider->setValue(slider->value() == 37 ? 38 : 37);
        expectOneChange("slider", e, before);
    }
    for (const Expect& e : kWells) {
        // Set on block_ itself before every showing, so the second blush well and all three
        // eye-shadow wells exist while their rows are tested.
        block_.Organ.SkinRegion.Blush.cArray.lNum = 2;
        block_.Organ.EyeRegion.EyeShadow.cArray.lNum = 3;
        panel_.setParam(&block_);
        ColorWell* well = panel_.well(e.name);
        ASSERT_NE(well, nullptr) << e.name;
        // At least two colours are needed so that a row other than the current one can be chosen.
        ASSERT_GE(well->colorList().size(), 2u) << e.name << ": its recommended colours";
        const FaceBeautifulParams before = panel_.param();
        QTest::mouseClick(well, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_NE(well->popup(), nullptr) << e.name;
        ASSERT_TRUE(well->popup()->isVisible()) << e.name;
        // Takes row 1 unless it is already current, then row 0, so setCurrentRow always changes
        // the selection.
        const int row = well->popup()->list()->currentRow() == 1 ? 0 : 1;
        well->popup()->list()->setCurrentRow(row);
        expectOneChange("well", e, before);
        FaceBeautifulParams after = panel_.param();
        MUInt32 stored;
        // The four bytes are copied out rather than cast. The expected packing puts red in the low
        // byte: 0x12,0x34,0x56 becomes 0x563412, as the colour-reading test checks.
        std::memcpy(&stored, e.field(after), 4);
        EXPECT_EQ(stored, QColorToColorRef(well->colorList()[std::size_t(row)])) << e.name;
        // The popup's window is closed so that the next well is clicked with nothing open.
        well->popup()->window()->close();
    }
    for (const Expect& e : kStrips) {
        panel_.setParam(&block_);
        TemplateViewController* strip = panel_.strip(e.name);
        ASSERT_NE(strip, nullptr) << e.name;
        ASSERT_GE(strip->names().size(), 2) << e.name;
        const FaceBeautifulParams before = panel_.param();
        // Same reasoning as the well rows: index 1 unless it is selected already, so choose always
        // changes the template.
        const int pick = strip->selectedIndex() == 1 ? 0 : 1;
        strip->choose(pick);
        expectOneChange("strip", e, before);
        FaceBeautifulParams after = panel_.param();
        // The field must hold the chosen name's UTF-8 bytes, terminated, since strcmp reads up to
        // the terminator.
        EXPECT_STREQ(static_cast<const char*>(e.field(after)), strip->names()[pick].toUtf8().constData());
    }
    EXPECT_EQ(panel_.strip("catchlightr"), nullptr) << "the catch-light template comes from styles alone";
    // The lip-tattoo box exists, since the check loop clicked it, but it is not visible within the
    // panel.
    EXPECT_FALSE(panel_.checkBox("MouthRegion_LipTattoos")->isVisibleTo(&panel_)) << "lip tattoos are not offered";
}

TEST_F(ManualPanelTest, EyeShadowOffDisablesItsControlsAndOnRestoresThem) {
    // With lNum at 3, all three eye-shadow wells are shown. Page 2 is the eyes page, as the names
    // in PagesAndScreenshots list them.
    block_.Organ.EyeRegion.EyeShadow.cArray.lNum = 3;
    panel_.setParam(&block_);
    panel_.showPage(2);
    const char* wells[] = {"EyeRegion_EyeShadow1", "EyeRegion_EyeShadow2", "EyeRegion_EyeShadow3"};
    for (const char* w : wells) EXPECT_TRUE(panel_.well(w)->isVisibleTo(&panel_)) << "lNum 3 shows " << w;
    screenshot(panel_, "eyes");
    // allOn left eye shadow on, so this click turns it off, and the one applied block records
    // that.
    panel_.checkBox("EyeRegion_EyeShadow")->click();
    EXPECT_EQ(receiver_.blocks.size(), 1u);
    EXPECT_FALSE(panel_.slider("EyeRegion_EyeShadow")->isEnabled());
    EXPECT_FALSE(panel_.slider("EyeRegion_EyeShadowFlash")->isEnabled());
    for (const char* w : wells) EXPECT_FALSE(panel_.well(w)->isEnabled()) << w;
    EXPECT_FALSE(panel_.strip("eyeshadow")->isEnabled());
    // The strip's inner next button and table are checked as well as the strip, so none of them
    // stays usable on its own.
    EXPECT_FALSE(panel_.strip("eyeshadow")->nextButn()->isEnabled());
    EXPECT_FALSE(panel_.strip("eyeshadow")->tableView()->isEnabled());
    // A disabled well opens nothing.
    QTest::mouseClick(panel_.well("EyeRegion_EyeShadow1"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(panel_.well("EyeRegion_EyeShadow1")->popup(), nullptr);
    // The second click turns eye shadow back on.
    panel_.checkBox("EyeRegion_EyeShadow")->click();
    EXPECT_TRUE(panel_.slider("EyeRegion_EyeShadowFlash")->isEnabled());
    for (const char* w : wells) EXPECT_TRUE(panel_.well(w)->isEnabled()) << w;
    EXPECT_TRUE(panel_.strip("eyeshadow")->isEnabled());
    // Once re-enabled, the next button follows whether the table can still scroll right, rather
    // than simply becoming enabled.
    EXPECT_EQ(panel_.strip("eyeshadow")->nextButn()->isEnabled(), panel_.strip("eyeshadow")->tableView()->canRight());
}

TEST_F(ManualPanelTest, StripTakesTheArrowKeysAndReportsThePickOnce) {
    panel_.showPage(2);
    TemplateViewController* strip = panel_.strip("eyebrow");
    ASSERT_GE(strip->names().size(), 4);
    // Starts the selection at index 0, so three Right keys end on index 3.
    strip->setName(strip->names()[0].toUtf8().constData());
    KBTableView* table = strip->tableView();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Right);
    EXPECT_EQ(strip->selectedIndex(), 3);
    // The first visible cell moved from 0 to 1 so that index 3 is in view, which in turn enables
    // the previous button.
    EXPECT_EQ(strip->startIndex(), 1) << "the strip scrolls to keep the pick in view";
    EXPECT_TRUE(strip->previousButn()->isEnabled());
    // The picks reach the receiver only once the event loop runs. qWaitFor processes events for up
    // to ten seconds until three blocks, one per key, have arrived.
    ASSERT_TRUE(QTest::qWaitFor([this] { return receiver_.blocks.size() >= 3; }, 10000));
    EXPECT_STREQ(receiver_.blocks.back().Organ.EyeRegion.EyeBrow.strTemplate, strip->names()[3].toUtf8().constData());
    // A click on the first visible cell picks it at once.
    receiver_.blocks.clear();
    // Cell 1 is the first visible one after the scroll. Unlike the keys, the click applies its
    // pick before mouseClick returns, with no waiting.
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(1).center().toPoint());
    ASSERT_EQ(receiver_.blocks.size(), 1u);
    EXPECT_STREQ(receiver_.blocks[0].Organ.EyeRegion.EyeBrow.strTemplate, strip->names()[1].toUtf8().constData());
}

// Shows one block and then a second that differs only in the three sub-switches. The boxes must
// follow the second block, not keep the state from the first.
TEST_F(ManualPanelTest, SubSwitchesFollowTheBlock) {
    block_.Organ.EyeRegion.EyeShadow.bFlashEnable = 1;
    block_.Organ.EyeRegion.EyeBrow.bThicknessEnable = 0;
    block_.Organ.MouthRegion.Lipstick.bGlossEnable = 1;
    panel_.setParam(&block_);
    FaceBeautifulParams other = block_;
    other.Organ.EyeRegion.EyeShadow.bFlashEnable = 0;
    other.Organ.EyeRegion.EyeBrow.bThicknessEnable = 1;
    other.Organ.MouthRegion.Lipstick.bGlossEnable = 0;
    panel_.setParam(&other);
    EXPECT_FALSE(panel_.checkBox("EyeRegion_EyeShadowFlash")->isChecked());
    EXPECT_TRUE(panel_.checkBox("EyeRegion_EyeBrowThickness")->isChecked());
    EXPECT_FALSE(panel_.checkBox("MouthRegion_LipstickGloss")->isChecked());
    // Showing blocks goes through setParam only, so the receiver must stay empty, and the block
    // read back carries styleIndex -1.
    EXPECT_TRUE(receiver_.blocks.empty()) << "showing a block applies nothing";
    EXPECT_EQ(panel_.param().styleIndex, -1);
}

// For each blush template, the colour count is taken from its .ini file. If several lines start
// with ColorList the last one wins, and with none the count is 0. The test counts '#' signs: a
// line with two of them must give lNum 2 and show the second well.
TEST_F(ManualPanelTest, BlushTemplateColoursDecideTheSecondWell) {
    TemplateViewController* strip = panel_.strip("blush");
    ASSERT_NE(strip, nullptr);
    const QString folder = resources() + "/featuremodel/blush/";
    for (int i = 0; i < strip->names().size(); ++i) {
        // completeBaseName drops only the last suffix, so a template named x.jpg reads x.ini from
        // the same folder.
        const QString ini = folder + QFileInfo(strip->names()[i]).completeBaseName() + ".ini";
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ini.toStdString();
        QByteArray list;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("ColorList")) list = line;
        const int colours = int(list.count('#'));
        // Each template is chosen from block_ shown again with an empty receiver, so exactly one
        // block is due.
        panel_.setParam(&block_);
        receiver_.blocks.clear();
        strip->choose(i);
        ASSERT_EQ(receiver_.blocks.size(), 1u);
        EXPECT_EQ(receiver_.blocks[0].Organ.SkinRegion.Blush.cArray.lNum, colours) << strip->names()[i].toStdString();
        EXPECT_EQ(panel_.well("SkinRegion_Brush2")->isVisibleTo(&panel_), colours >= 2) << strip->names()[i].toStdString();
    }
}

TEST_F(ManualPanelTest, TemplateChosenWhileOffWaitsForTheNextChange) {
    // Eyeliner is off, so choosing an upper-liner template must not apply anything yet.
    block_.Organ.EyeRegion.EyeLiner.bEnable = 0;
    panel_.setParam(&block_);
    TemplateViewController* strip = panel_.strip("eyeline_upper");
    const int pick = strip->selectedIndex() == 1 ? 0 : 1;
    strip->choose(pick);
    EXPECT_TRUE(receiver_.blocks.empty()) << "nothing renders while eyeliner is off";
    // The next change of any control, here skin softening, must carry the template chosen earlier.
    panel_.slider("SkinRegion_SkinSoften")->setValue(11);
    ASSERT_EQ(receiver_.blocks.size(), 1u);
    EXPECT_STREQ(receiver_.blocks[0].Organ.EyeRegion.EyeLiner.strTemplate_Upper, strip->names()[pick].toUtf8().constData());
}

TEST_F(ManualPanelTest, UnknownTemplateNameSelectsTheFirstAndLongNamesFit) {
    // A name matching no file in the folder leaves the strip on its first entry.
    std::strcpy(block_.Organ.EyeRegion.IRIS.strTemplate, "no such template.jpg");
    panel_.setParam(&block_);
    EXPECT_EQ(panel_.strip("iriscolor")->selectedIndex(), 0);

    // The longest file name the file system allows fits the field whole, terminated.
    QTemporaryDir root;
    QDir(root.path()).mkpath("featuremodel/iriscolor");
    // 251 letters plus ".jpg" make a 255-character name, so a 255-character field means nothing
    // was cut.
    const QString longName = QString(251, 'a') + ".jpg";
    // Saved as JPEG so that the listing finds exactly this one template in the folder.
    QImage(8, 8, QImage::Format_RGB32).save(root.filePath("featuremodel/iriscolor/" + longName), "JPEG");
    RecordingReceiver receiver;
    // A second panel, rooted at the temporary folder with its own receiver, leaves the fixture's
    // panel untouched.
    ManualPanel panel(receiver, nullptr, root.path());
    panel.setParam(&block_);
    TemplateViewController* strip = panel.strip("iriscolor");
    ASSERT_EQ(strip->names().size(), 1);
    strip->choose(0);
    ASSERT_EQ(receiver.blocks.size(), 1u);
    EXPECT_EQ(std::strlen(receiver.blocks[0].Organ.EyeRegion.IRIS.strTemplate), 255u);
}

TEST_F(ManualPanelTest, PagesAndScreenshots) {
    const char* names[] = {"skin", "face", "eyes", "mouth"};
    for (int p = 0; p < ManualPanel::kPageCount; ++p) {
        // names is indexed by page: skin, face, eyes, mouth.
        panel_.pageButton(p)->click();
        EXPECT_EQ(panel_.page(), p);
        screenshot(panel_, names[p]);
    }
    EXPECT_TRUE(receiver_.blocks.empty()) << "turning pages applies nothing";
    panel_.showPage(0);
    ColorWell* well = panel_.well("SkinRegion_Fundation");
    QTest::mouseClick(well, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_NE(well->popup(), nullptr);
    // colorPopup gives the window that holds the well's popup view. It is painted into the shot
    // and closed at the end.
    PopupWindow* popup = panel_.colorPopup();
    ASSERT_NE(popup, nullptr);
    const char* dir = std::getenv("LUMELLE_SCREENSHOTS");
    if (dir != nullptr) {
        QDir().mkpath(dir);
        QApplication::processEvents();
        // The shot is 160 pixels wider than the panel, so a popup opening to the right still fits.
        // The light grey ground shows the extra strip.
        QImage shot(panel_.size().grownBy({0, 0, 160, 0}), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::lightGray);
        panel_.render(&shot);
        QPainter painter(&shot);
        // The popup sits in global coordinates, so its position is mapped into the panel's before
        // its grab is drawn over the panel.
        painter.drawImage(panel_.mapFromGlobal(popup->pos()), popup->grab().toImage());
        painter.end();
        EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + "/manual_colour_popup.png"));
    }
    popup->close();
}

TEST_F(ManualPanelTest, PageButtonsShowTheChosenPagesPicture) {
    // The chosen page's button shows the "_check" picture and every other button its plain one.
    // Note "faces" for the face page's plain picture.
    const char* pictures[ManualPanel::kPageCount][2] = {
        {"skin", "skin_check"}, {"faces", "face_check"}, {"eyes", "eyes_check"}, {"mouth", "mouth_check"}};
    const QSize size(32, 32);
    for (int chosen = 0; chosen < ManualPanel::kPageCount; ++chosen) {
        panel_.pageButton(chosen)->click();
        for (int p = 0; p < ManualPanel::kPageCount; ++p) {
            const QImage expected = LoadArtwork("Images", pictures[p][p == chosen ? 1 : 0], 1).toImage();
            ASSERT_FALSE(expected.isNull()) << pictures[p][p == chosen ? 1 : 0];
            const QImage shown = panel_.pageButton(p)->icon().pixmap(size, 1.0).toImage();
            // Both images are converted to ARGB32, so only pixels are compared and a difference in
            // storage format cannot fail the test.
            EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32))
                << "page " << p << " with page " << chosen << " chosen";
        }
    }
}

TEST_F(ManualPanelTest, CaptionsAndSwitchesAreTheWindowsOwn) {
    struct Caption {
        const char* name;
        const char* text;
        const char* slider;  // the slider the caption stands before
    };
    // Two captions share the text "Intensity" under different names. Each caption must share a
    // parent with its slider, which puts it on that slider's page.
    for (const Caption c : {Caption{"Intensity", "Intensity", "EyeRegion_EyeShadow"}, Caption{"darken", "Darken", "EyeRegion_EyeBrow"},
                            Caption{"Intensity2", "Intensity", "MouthRegion_Lipstick"}}) {
        QLabel* caption = panel_.caption(c.name);
        ASSERT_NE(caption, nullptr) << c.name;
        EXPECT_EQ(caption->text(), c.text);
        EXPECT_EQ(caption->parentWidget(), panel_.slider(c.slider)->parentWidget()) << c.name << " sits on its slider's page";
    }
    // Every switch is drawn from the window's check box pictures, the sub-switches too.
    for (const Expect& e : kChecks) {
        KBCheckBox* box = panel_.checkBox(e.name);
        ASSERT_NE(box, nullptr) << e.name;
        // Comparing cacheKey requires the very image the box holds for its state, not merely one
        // with equal pixels.
        EXPECT_EQ(box->currentImage().cacheKey(), (box->isChecked() ? box->checkedImage() : box->uncheckedImage()).cacheKey())
            << e.name;
    }
}

TEST_F(ManualPanelTest, ColourPopupOpensBesideTheWellOrAtTheClick) {
    struct Case {
        const char* well;
        int page;
        bool beside;
    };
    // Foundation and lipstick open beside their wells. The iris popup opens where the click was.
    for (const Case c : {Case{"SkinRegion_Fundation", 0, true}, Case{"MouthRegion_Lipstick", 3, true},
                         Case{"EyeRegion_IRIS", 2, false}}) {
        panel_.showPage(c.page);
        ColorWell* well = panel_.well(c.well);
        ASSERT_TRUE(well->isVisible()) << c.well;
        const QPoint click(6, 4);
        QTest::mouseClick(well, Qt::LeftButton, {}, click);
        PopupWindow* popup = panel_.colorPopup();
        ASSERT_NE(popup, nullptr) << c.well;
        EXPECT_TRUE(popup->isVisible()) << c.well;
        EXPECT_EQ(popup->view(), well->popup()) << c.well;
        EXPECT_EQ(popup->side(), kCalloutRight) << c.well;
        EXPECT_EQ(popup->windowBackgroundColor(), QColor(Qt::white));
        EXPECT_EQ(popup->borderWidth(), 1.0);
        EXPECT_EQ(popup->arrowHeight(), 8.0);
        // The arrow's tip: beside the well's right edge 15 above its middle, or at the click.
        const QPoint corner = well->mapToGlobal(QPoint(0, 0));
        // A well at global (100,200), 40 wide and 20 high, gives the spot (140, 195). The frame's
        // left edge is then near 150 and its centre near y 195. For iris, the click (6,4) maps to
        // (106,204), giving a left edge near 116 and a centre at 204.
        const QPointF spot = c.beside ? QPointF(corner.x() + well->width(), corner.y() + well->height() / 2.0 - 15)
                                      : QPointF(well->mapToGlobal(click));
        const QRectF frame = popup->geometry().window;
        EXPECT_NEAR(frame.left(), spot.x() + 10, 1.0) << c.well << ": 10 to the right of the spot";
        EXPECT_NEAR(frame.center().y(), spot.y(), 1.0) << c.well << ": centred on the spot";
        // The flag is set while the popup is open and cleared only after close and an event pass.
        EXPECT_TRUE(g_isAppInModal) << "the popup runs modally";
        popup->close();
        QApplication::processEvents();
        EXPECT_FALSE(g_isAppInModal);
    }
}

// Only files ending in .jpg are listed, in any case, sorted by name. The PNG and the folder named
// x.jpg are left out, and "a.JPG" sorts before "b.jpg".
TEST(ManualFiles, TemplateFoldersListPlainJpegsByName) {
    QTemporaryDir root;
    const QDir dir(root.path());
    QImage thumb(8, 8, QImage::Format_RGB32);
    thumb.fill(Qt::red);
    thumb.save(dir.filePath("b.jpg"), "JPEG");
    thumb.save(dir.filePath("a.JPG"), "JPEG");
    thumb.save(dir.filePath("c.png"), "PNG");
    dir.mkdir("x.jpg");
    EXPECT_EQ(ListTemplateFiles(root.path()), (QStringList{"a.JPG", "b.jpg"}));
}

// nRecommendColor decides the count. Only Color0_ is present, so the second entry is black. A
// missing file gives no colours.
TEST(ManualFiles, RecommendedColoursFillMissingKeysWithBlack) {
    QTemporaryDir root;
    const QString ini = root.filePath("colours.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[RecommendColor]\nnRecommendColor=2\nColor0_=#ff8000\n");
    file.close();
    const std::vector<QColor> colours = ReadRecommendedColors(ini);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], QColor(255, 128, 0));
    EXPECT_EQ(colours[1], QColor(Qt::black));
    EXPECT_TRUE(ReadRecommendedColors(root.filePath("missing.ini")).empty());
    // Red goes to the low byte and blue to the third byte, and ColorRefToQColor reverses the
    // packing exactly.
    EXPECT_EQ(QColorToColorRef(QColor(0x12, 0x34, 0x56)), 0x563412u);
    EXPECT_EQ(ColorRefToQColor(0x563412u), QColor(0x12, 0x34, 0x56));
}

}  // namespace

// Hands the run to RunOffscreenWidgetTests, which sets up the offscreen platform and private
// folders before the tests.
int main(int argc, char** argv) { return RunOffscreenWidgetTests(argc, argv); }
