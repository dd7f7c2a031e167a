// The program's own look: the colours and fonts of its windows, its pictures (our SVG artwork
// rendered at the sizes needed, for the screen's pixel density), and the small painted widgets that
// the main window is made of: gradient panels, flat picture buttons and bevels. All sizes are
// device-independent pixels, which are the pixels of a 96-dpi screen; Qt scales them on denser
// screens.
// Thread affinity: main thread only (widgets and pixmaps). Ownership: widgets belong to their Qt
// parent; the functions return values.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QToolButton>
#include <QWidget>

namespace lyra::ui {

// Colours of the main window.
namespace colours {
inline const QColor kBackground{0x6B, 0x6D, 0x6B};  // window background and margin
inline const QColor kOutline{0x42, 0x45, 0x42};     // the window's one-pixel outline
inline const QColor kPanelTop{0xC6, 0xCB, 0xCE};    // top and status panels' gradient
inline const QColor kPanelBottom{0x94, 0x92, 0x94};
inline const QColor kHeaderBorder{0x42, 0x41, 0x42};  // the list header's frame
inline const QColor kHeaderTop{0xDE, 0xDB, 0xDE};     // the list header's gradient
inline const QColor kHeaderBottom{0xBD, 0xBA, 0xBD};
inline const QColor kHeaderDark{0xAD, 0xAA, 0xAD};  // column separators, dark then light
inline const QColor kHeaderLight{0xDE, 0xDB, 0xDE};
inline const QColor kHeaderText{0x21, 0x20, 0x21};
inline const QColor kWindow{0xFF, 0xFF, 0xFF};  // the list's background
inline const QColor kStripe{0xF7, 0xF7, 0xF7};  // under the list's first column
inline const QColor kSelectedRow{0xC0, 0xD2, 0xEC};
// The text of the list's rows while the list is disabled (a job runs): grey, yet with a contrast
// of 4.8:1 on the selected row's colour and 7.5:1 on white.
inline const QColor kDisabledRowText{0x55, 0x55, 0x55};
}  // namespace colours

// The family of every window's text: Tahoma where it is installed, otherwise the closest sans-serif
// at hand (Liberation Sans, whose widths come closest, then DejaVu Sans), chosen once per process.
// Glyphs the family lacks (Chinese) come from the system's fallback fonts.
[[nodiscard]] QString UiFontFamily();
// The program's font at a character height of `pixelSize` device-independent pixels.
[[nodiscard]] QFont UiFont(int pixelSize, bool bold = false);

// The picture `name` of our artwork (e.g. "backup", "iTunesIcon") at `size` device-independent
// pixels, rendered for `devicePixelRatio`. A null pixmap for an unknown name.
[[nodiscard]] QPixmap Picture(const QString& name, QSize size, qreal devicePixelRatio);
// The picture for a button or menu item at `size`, with the greyed, half-transparent form that a
// disabled control shows, rendered for 1x and 2x screens.
[[nodiscard]] QIcon PictureIcon(const QString& name, int size);
// `picture` greyed and blended half into its background: how a disabled control shows it.
[[nodiscard]] QPixmap DisabledPicture(const QPixmap& picture);

// The rounded rectangle `rect` with corner ellipses of `ellipse` by `ellipse` pixels, as whole
// pixels: a pixel belongs to it when its centre lies inside the shape.
[[nodiscard]] QRegion RoundRectRegion(const QRect& rect, int ellipse);
// The pixels of `region` that touch its outside: its one-pixel outline.
[[nodiscard]] QRegion RegionOutline(const QRegion& region);

// Moves `window` to the centre of the screen it is on (the primary screen when it has none yet).
void CentreOnScreen(QWidget* window);
// Gives `dialog` a fixed client size of `clientSize`, a frame without sizing or maximising, and the
// program's dialog font (11 pixels).
void MakeFixedDialog(QWidget* dialog, QSize clientSize);

// A panel with a vertical gradient from kPanelTop in its first row to kPanelBottom in its last, and
// a caption label.
class TGradientPanel : public QWidget {
    Q_OBJECT
public:
    explicit TGradientPanel(QWidget* parent);

    // The caption label, placed at `top` pixels from the top: centred when `left` is negative,
    // else at `left` pixels from the left.
    [[nodiscard]] QLabel* Caption() const noexcept { return FCaption; }
    void PlaceCaption(int left, int top);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOutCaption();

    QLabel* FCaption;
    int FCaptionLeft = -1;
    int FCaptionTop = 0;
};

// A flat button: only its picture (or caption) on the panel behind it, a raised frame while the
// mouse is over it, a sunken one while it is pressed, and the greyed picture when disabled.
class TFlatButton : public QToolButton {
    Q_OBJECT
public:
    explicit TFlatButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool FHot = false;
};

// A label that looks and acts like a link: blue, underlined, a hand cursor, and a signal when it is
// clicked with the left mouse button.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent);

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyLook();
};

// A vertical bevel line (dark, then light) that separates groups of buttons.
class TBevel : public QWidget {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lyra::ui
