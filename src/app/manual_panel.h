// The fine-tune page: every switch, intensity, colour and template of the current face's look
// as a control. One table row per feature says which bytes of the 3160-byte block each control
// owns and what the feature's switch enables; the actions, the refresh and the enabling all read
// that table. Each change sends the whole block as one undo step and clears the style selection.
#pragma once

#include "app/attached_window.h"
#include "app/color_well.h"
#include "engine/face_params.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

class KBCheckBox;
class QAbstractButton;
class QLabel;
class QSlider;
class QStackedWidget;
class QToolButton;

// What the panel asks of the makeup panel.
class ManualLookReceiver {
public:
    virtual ~ManualLookReceiver() = default;
    // Applies the block to the current face as one undo step.
    virtual void doFaceBeautifulActionWithParam(const FaceBeautifulParams& block) = 0;
    // Clears the style browser's selection without applying anything.
    virtual void unselectStyle() = 0;
};

inline constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();

struct ManualSlider {
    const char* name = nullptr;  // objectName "slid_" + name; null for none
    std::size_t field = kNoField;  // MInt32 intensity
    // The caption before the slider ("Intensity", "Darken") and its objectName "txt_" + name;
    // null for none.
    const char* caption = nullptr;
    const char* captionName = nullptr;
};
struct ManualWell {
    const char* name = nullptr;  // objectName "color_" + name
    std::size_t field = kNoField;  // MUInt32 0x00BBGGRR
    int type = -1;
    const char* ini = nullptr;  // recommended colours, in "featuremodel"
};
struct ManualStrip {
    const char* name = nullptr;  // objectName "controller_" + name
    std::size_t field = kNoField;  // char[260] template name
    int type = -1;
    const char* folder = nullptr;  // under the resources
};
// A switch of its own on the feature's second slider (glitter, thicken, gloss).
struct ManualSubSwitch {
    const char* name = nullptr;  // objectName "chck_" + name
    std::size_t field = kNoField;  // ParamBool
    const char* caption = nullptr;
};

struct ManualRow {
    const char* feature;  // the check box's title key
    const char* name;     // objectName "chck_" + name
    int page;             // 0 skin, 1 face, 2 eyes, 3 mouth
    std::size_t enable;   // ParamBool
    std::array<ManualSlider, 2> sliders{};
    std::array<ManualWell, 3> wells{};
    std::array<ManualStrip, 2> strips{};
    ManualSubSwitch sub{};
    // Templates that carry their colours: the array the wells show (count decides how many)
    // and the template folder whose "<name>.ini" holds them.
    std::size_t colorArray = kNoField;
    const char* colorFolder = nullptr;
    bool hidden = false;  // not offered in the panel
};

// The table, in the panel's order.
std::span<const ManualRow> ManualRows();

class ManualPanel : public QWidget, public ColorPopupPresenter {
    Q_OBJECT
public:
    static constexpr int kPageCount = 4;
    static constexpr int kSliderMax = 100;

    // `resources`: the folder holding "featuremodel" (the shipped resources by default).
    ManualPanel(ManualLookReceiver& receiver, QWidget* parent = nullptr, const QString& resources = {});
    ~ManualPanel() override;

    // Takes the block (style index set to -1) and refreshes every control; nothing for null.
    void setParam(const FaceBeautifulParams* block);
    const FaceBeautifulParams& param() const { return fparam_; }
    // Brings every control in line with the block.
    void uiUpdate();
    void showPage(int page);
    int page() const { return page_; }
    QAbstractButton* pageButton(int page) const { return pageButtons_.at(std::size_t(page)); }

    // Controls by their row's names (null when the row has none).
    KBCheckBox* checkBox(const char* name) const;
    QSlider* slider(const char* name) const;
    ColorWell* well(const char* name) const;
    TemplateViewController* strip(const char* name) const;
    QLabel* caption(const char* name) const;

    // A well's colour table in a popup beside the well, or at a point of the panel's window.
    void showColor(QWidget* sender, QWidget* view) override;
    void showColorByPoint(QPointF pointInWindow, QWidget* view) override;
    // The colour popup shown now, or null.
    PopupWindow* colorPopup() const { return colorPopup_; }

private:
    struct RowControls {
        KBCheckBox* check = nullptr;
        std::array<QSlider*, 2> sliders{};
        std::array<ColorWell*, 3> wells{};
        std::array<TemplateViewController*, 2> strips{};
        KBCheckBox* sub = nullptr;
    };
    void buildRow(const ManualRow& row, RowControls& controls, QWidget* page);
    void checked(const ManualRow& row, bool on);
    void templateChosen(const ManualRow& row, int strip, const QString& name);
    void enableRow(const ManualRow& row, const RowControls& controls);
    // Shows as many colour wells as the row's colour array holds.
    void colorShow(const ManualRow& row, const RowControls& controls);
    void doBeautifulAction();

    ManualLookReceiver& receiver_;
    QString resources_;
    FaceBeautifulParams fparam_;
    std::vector<RowControls> controls_;
    QStackedWidget* pages_ = nullptr;
    std::array<QAbstractButton*, kPageCount> pageButtons_{};
    int page_ = 0;
    QPointer<PopupWindow> colorPopup_;
};
