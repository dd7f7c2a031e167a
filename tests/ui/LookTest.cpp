// The main window's appearance, checked on pixels of its offscreen rendering: outline and margin,
// the panels' gradients, the painted header with its separators, the stripe, the watermark, the
// selected row, ellipses, a column resize, greyed pictures of disabled buttons, the text of a
// disabled selected row, and dragging the window by its top panel with each mouse button.
#include <cmath>

#include <QHeaderView>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "UiTestSupport.h"
#include "text/OleDate.h"
#include "ui/BackupList.h"
#include "ui/MainForm.h"

namespace lyra::test {
namespace {

using ui::TFormMain;
namespace colours = ui::colours;

// Where the list sits in the window, and where its rows start.
constexpr int kListLeft = 3;
constexpr int kListTop = 69;
constexpr int kRowsTop = kListTop + ui::TBackupListView::kHeaderHeight;
constexpr int kRowHeight = ui::TBackupListView::kRowHeight;

TBackup MakeBackup(const std::string& name) {
    TBackup backup;
    backup.Name_ = name;
    backup.BackupTime = EncodeOleDate({2024, 3, 9, 14, 30, 0, 0});
    backup.Creator = "Ann";
    backup.BackupType = TBackupType::btDbAndFile;
    backup.Location = "/backups/" + name;
    backup.TrackCount = 1250;
    backup.TrackSize = 5432.10 * 1048576;
    return backup;
}

class LookTest : public TUiTest {
protected:
    LookTest() : FForm(FDesktop, {}) {}

    void AddRows(int count) {
        for (int i = 0; i < count; ++i) {
            FForm.FillBackup(FForm.KeepBackup(MakeBackup("Backup " + std::to_string(i + 1))));
        }
    }
    QTreeView& List() { return *FForm.findChild<QTreeView*>(QStringLiteral("lv")); }
    QImage Render() { return FForm.grab().toImage(); }

    TFormMain FForm;
};

// The dark pixels (text) in `area` of `image`.
int InkIn(const QImage& image, const QRect& area) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) ++ink;
        }
    }
    return ink;
}

// The largest difference between the colour channels of any pixel: 0 for pure greys.
int MaxSaturation(const QImage& image) {
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            most = std::max({most, std::abs(c.red() - c.green()), std::abs(c.green() - c.blue()),
                             std::abs(c.red() - c.blue())});
        }
    }
    return most;
}

TEST_F(LookTest, WindowHasItsSizeOutlineMarginAndPanelGradients) {
    EXPECT_EQ(FForm.size(), QSize(620, 480));
    EXPECT_TRUE(FForm.windowFlags() & Qt::FramelessWindowHint);
    const QImage image = Render();
    struct TSample {
        int X, Y;
        QColor Colour;
        const char* What;
    };
    const TSample samples[] = {
        {1, 240, colours::kOutline, "left outline"},
        {300, 1, colours::kOutline, "top outline"},
        {618, 240, colours::kOutline, "right outline"},
        {300, 478, colours::kOutline, "bottom outline"},
        {2, 1, colours::kOutline, "top outline beside the cut corner"},
        {2, 240, colours::kBackground, "margin inside the left outline"},
        {300, 2, colours::kBackground, "margin inside the top outline"},
        {500, 3, colours::kPanelTop, "top panel, first row"},
        {500, 68, colours::kPanelBottom, "top panel, last row"},
        {300, 457, colours::kPanelTop, "status panel, first row"},
        {300, 476, colours::kPanelBottom, "status panel, last row"},
        {617, 240, colours::kBackground, "margin right of the list"},
    };
    for (const auto& sample : samples) {
        EXPECT_PRED3(SameColour, image.pixelColor(sample.X, sample.Y), sample.Colour, 1)
            << sample.What;
    }
    // The rounded corner leaves its outermost pixel out of the outline.
    EXPECT_FALSE(SameColour(image.pixelColor(1, 1), colours::kOutline));
    // The window's shape is the rounded rectangle from (1, 1) to the client size.
    const QRegion mask = FForm.mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 240)));
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    EXPECT_TRUE(mask.contains(QPoint(1, 2)));
    EXPECT_TRUE(mask.contains(QPoint(619, 240)));
    EXPECT_FALSE(mask.contains(QPoint(620, 240)));
}

TEST_F(LookTest, ControlsSitWhereTheWindowPutsThem) {
    const std::pair<const char*, QRect> places[] = {
        {"pnlTop", {3, 3, 614, 66}},
        {"lv", {3, 69, 614, 388}},
        {"pnlStatus", {3, 457, 614, 20}},
        {"tbImport", {6, 24, 38, 38}},
        {"tbBackup", {44, 24, 38, 38}},
        {"tb1", {86, 24, 2, 37}},
        {"tbView", {92, 24, 38, 38}},
        {"tbDelete", {206, 24, 38, 38}},
        {"tb2", {248, 24, 2, 37}},
        {"tbViewFromFolder", {254, 24, 38, 38}},
        {"tbRestoreFromFolder", {292, 24, 38, 38}},
        {"tb3", {334, 24, 2, 37}},
        {"tbOptions", {340, 24, 38, 38}},
        {"tbExit", {416, 24, 38, 38}},
        {"tbAbout", {573, 24, 38, 38}},
        {"pb", {412, 2, 150, 16}},
        {"sbCancel", {563, 1, 50, 18}},
    };
    for (const auto& [name, place] : places) {
        auto* widget = FForm.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->geometry(), place) << name;
    }
    const QHeaderView* header = List().header();
    const int widths[] = {180, 120, 100, 80, 120};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(header->sectionSize(column), widths[column]);
}

TEST_F(LookTest, HeaderIsPaintedWithFrameGradientAndSeparators) {
    const QImage image = Render();
    const int x = kListLeft + 100;
    const int headerBottom = kListTop + ui::TBackupListView::kHeaderHeight - 1;
    EXPECT_PRED3(SameColour, image.pixelColor(x, kListTop), colours::kHeaderBorder, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(x, kListTop + 1), colours::kHeaderTop, 1);
    EXPECT_PRED3(SameColour, image.pixelColor(x, headerBottom - 1), colours::kHeaderBottom, 1);
    EXPECT_PRED3(SameColour, image.pixelColor(x, headerBottom), colours::kHeaderBorder, 0);
    int border = kListLeft;
    for (const int width : {180, 120, 100, 80, 120}) {
        border += width;
        EXPECT_PRED3(SameColour, image.pixelColor(border, kListTop + 8), colours::kHeaderDark, 0)
            << "dark separator at " << border;
        EXPECT_PRED3(SameColour, image.pixelColor(border + 1, kListTop + 8), colours::kHeaderLight,
                     0)
            << "light separator at " << border + 1;
    }
}

TEST_F(LookTest, StripeUnderFirstColumnWatermarkAndSelectedRow) {
    AddRows(3);
    List().selectionModel()->select(List().model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QImage image = Render();
    const int stripeX = kListLeft + 176;  // inside column 0, right of any short text
    const int row0 = kRowsTop + kRowHeight / 2;
    const int row1 = row0 + kRowHeight;
    const int below = kRowsTop + 10 * kRowHeight;
    EXPECT_PRED3(SameColour, image.pixelColor(stripeX, row0), colours::kStripe, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(stripeX, row1), colours::kSelectedRow, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(stripeX, row1 + kRowHeight), colours::kStripe, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(stripeX, below), colours::kStripe, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 300, below), colours::kWindow, 0);
    // The selected row is filled across the whole width, past the last column.
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 610, row1), colours::kSelectedRow, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 610, row0), colours::kWindow, 0);
    // The watermark covers (450, 250) to (577, 377) of the list, header included.
    const QPoint watermark(kListLeft + 450, kListTop + 250);
    EXPECT_FALSE(SameColour(image.pixelColor(watermark + QPoint(64, 64)), colours::kWindow, 8));
    EXPECT_PRED3(SameColour, image.pixelColor(watermark + QPoint(-2, 64)), colours::kWindow, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(watermark + QPoint(64, -2)), colours::kWindow, 0);
}

TEST_F(LookTest, LongCaptionsAndCellsEndWithAnEllipsis) {
    TBackup* backup = FForm.KeepBackup(MakeBackup(std::string(60, 'W')));
    FForm.FillBackup(backup);
    List().header()->resizeSection(1, 30);  // "Backup Time" no longer fits
    const QImage image = Render();
    // An ellipsis has ink only near the baseline; a cut-off "W" would have it at cap height too.
    const int cellRight = kListLeft + 180 - 1;
    const QRect cellEnd(cellRight - 8, kRowsTop + 2, 8, kRowHeight / 2 - 3);
    const QRect cellDots(cellRight - 12, kRowsTop + kRowHeight / 2, 12, kRowHeight / 2 - 1);
    EXPECT_EQ(InkIn(image, cellEnd), 0);
    EXPECT_GT(InkIn(image, cellDots), 0);
    const int captionRight = kListLeft + 180 + 30 - 1;
    const QRect captionEnd(captionRight - 6, kListTop + 2, 6, 5);
    const QRect captionDots(captionRight - 10, kListTop + 9, 10, 6);
    EXPECT_EQ(InkIn(image, captionEnd), 0);
    EXPECT_GT(InkIn(image, captionDots), 0);
}

TEST_F(LookTest, ResizingAColumnRepaintsSeparatorsStripeAndRows) {
    AddRows(1);
    (void)Render();
    List().header()->resizeSection(0, 100);
    QApplication::processEvents();
    const QImage image = Render();
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 100, kListTop + 8), colours::kHeaderDark,
                 0);
    EXPECT_FALSE(SameColour(image.pixelColor(kListLeft + 180, kListTop + 8), colours::kHeaderDark));
    const int below = kRowsTop + 10 * kRowHeight;
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 98, below), colours::kStripe, 0);
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 150, below), colours::kWindow, 0);
    // The time column's text now starts right of the new border.
    EXPECT_GT(InkIn(image, QRect(kListLeft + 104, kRowsTop, 40, kRowHeight)), 0);
}

TEST_F(LookTest, DisabledButtonsShowGreyedPictures) {
    auto* view = FForm.findChild<QToolButton*>(QStringLiteral("tbView"));
    auto* backup = FForm.findChild<QToolButton*>(QStringLiteral("tbBackup"));
    ASSERT_FALSE(view->isEnabled());
    ASSERT_TRUE(backup->isEnabled());
    // The panel behind is nearly grey itself (its colours differ by up to 8 between channels).
    EXPECT_LE(MaxSaturation(view->grab().toImage()), 10);
    EXPECT_GT(MaxSaturation(backup->grab().toImage()), 40);
}

// WCAG's contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double value) {
            value /= 255.0;
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// While a job runs the list is disabled and the row it works on stays selected: its text, greyed,
// must still read well on the selection's colour.
TEST_F(LookTest, DisabledSelectedRowKeepsItsTextReadable) {
    AddRows(2);
    List().selectionModel()->select(List().model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    FForm.EnableMainForm(false);
    List().selectionModel()->select(List().model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_FALSE(List().isEnabled());
    const QImage image = Render();
    // The darkest pixel of the row's text is the colour of its glyphs' cores.
    const int top = kRowsTop + kRowHeight;
    QColor darkest = colours::kSelectedRow;
    for (int y = top; y < top + kRowHeight; ++y) {
        for (int x = kListLeft + 4; x < kListLeft + 170; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qGray(pixel.rgb()) < qGray(darkest.rgb())) darkest = pixel;
        }
    }
    EXPECT_PRED3(SameColour, image.pixelColor(kListLeft + 176, top + 2), colours::kSelectedRow, 0);
    EXPECT_GE(Contrast(darkest, colours::kSelectedRow), 4.5) << darkest.name().toStdString();
    EXPECT_GE(Contrast(colours::kDisabledRowText, colours::kSelectedRow), 4.5);
    EXPECT_GE(Contrast(colours::kDisabledRowText, colours::kWindow), 4.5);
}

// Sends a mouse move over `widget` with `buttons` held, at `at` in its coordinates.
void MoveMouse(QWidget* widget, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

struct TDragCase {
    Qt::MouseButton Button;
    bool SystemMoveWorks;  // whether the window manager can move the window
};

class DragTest : public LookTest, public ::testing::WithParamInterface<TDragCase> {};

// The window manager moves the window only for the left button; for the others (and where it
// cannot) the window follows the pointer while the button is held, and stops when it is released.
TEST_P(DragTest, TopPanelMovesTheWindowAndTheListDoesNot) {
    const auto [button, systemMoveWorks] = GetParam();
    FDesktop.SystemMoveWorks = systemMoveWorks;
    const bool byWindowManager = button == Qt::LeftButton && systemMoveWorks;
    FForm.move(100, 100);
    FForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FForm));
    auto* panel = FForm.findChild<QWidget*>(QStringLiteral("pnlTop"));
    const QPoint start(500, 10);
    QTest::mousePress(panel, button, {}, start);
    EXPECT_EQ(FDesktop.SystemMoves, button == Qt::LeftButton ? 1 : 0);
    MoveMouse(panel, start + QPoint(40, 25), button);
    QTest::mouseRelease(panel, button, {}, start + QPoint(40, 25));
    const QPoint moved = byWindowManager ? QPoint(100, 100) : QPoint(140, 125);
    EXPECT_EQ(FForm.pos(), moved);
    // After the release the window stays where it is.
    MoveMouse(panel, start + QPoint(90, 60), Qt::NoButton);
    EXPECT_EQ(FForm.pos(), moved);
    // A release that went to another window ends the drag at the next move without the button.
    QTest::mousePress(panel, button, {}, start);
    MoveMouse(panel, start + QPoint(5, 5), Qt::NoButton);
    MoveMouse(panel, start + QPoint(50, 50), button);
    EXPECT_EQ(FForm.pos(), moved);

    QWidget* rows = List().viewport();
    QTest::mousePress(rows, button, {}, QPoint(300, 200));
    MoveMouse(rows, QPoint(340, 230), button);
    QTest::mouseRelease(rows, button, {}, QPoint(340, 230));
    EXPECT_EQ(FForm.pos(), moved);
}

INSTANTIATE_TEST_SUITE_P(EachButton, DragTest,
                         ::testing::Values(TDragCase{Qt::LeftButton, true},
                                           TDragCase{Qt::LeftButton, false},
                                           TDragCase{Qt::RightButton, true},
                                           TDragCase{Qt::MiddleButton, true}),
                         [](const ::testing::TestParamInfo<TDragCase>& param) {
                             const TDragCase& c = param.param;
                             return std::string(c.Button == Qt::LeftButton    ? "Left"
                                                : c.Button == Qt::RightButton ? "Right"
                                                                              : "Middle") +
                                    (c.SystemMoveWorks ? "" : "WithoutWindowManagerMove");
                         });

}  // namespace
}  // namespace lyra::test
