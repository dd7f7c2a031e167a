/*
 * Gives the program's windows their look: a UI font family chosen once per process, SVG artwork
 * from the Qt resources drawn at the screen's pixel density, and greyed copies for disabled
 * controls. It also builds whole-pixel rounded-rectangle regions and their one-pixel outlines, for
 * a window mask and frame. The painted widgets (gradient panel, flat button, link label, bevel)
 * draw themselves in paintEvent and keep only small state, such as the caption's place or the
 * hover flag.
 */
#include "ui/Look.h"

#include <cmath>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QSvgRenderer>

namespace lyra::ui {
namespace {

// The first family in this order that is installed wins; with none of them, the system's general
// font family is used.
QString ChooseFontFamily() {
    for (const auto* family : {"Tahoma", "Liberation Sans", "DejaVu Sans"}) {
        if (QFontDatabase::hasFamily(QString::fromUtf8(family))) return QString::fromUtf8(family);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// The resource path for a picture name, e.g. "backup" gives ":/images/backup.svg".
QString PicturePath(const QString& name) {
    return QStringLiteral(":/images/") + name + QStringLiteral(".svg");
}

}  // namespace

QString UiFontFamily() {
    // Set once, on the first call; fonts installed later do not change the choice.
    static const QString family = ChooseFontFamily();
    return family;
}

QFont UiFont(int pixelSize, bool bold) {
    QFont font(UiFontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QPixmap Picture(const QString& name, QSize size, qreal devicePixelRatio) {
    QSvgRenderer renderer(PicturePath(name));
    if (!renderer.isValid()) return {};
    // The image is sized in device pixels, e.g. 32x32 at ratio 2.0 gives 64x64, and the renderer
    // stretches the SVG over the whole image.
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, the 64x64 pixmap draws at 32x32 device-independent pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap DisabledPicture(const QPixmap& picture) {
    // Non-premultiplied pixels, so qGray reads the true colour and halving the alpha does not
    // darken it; alpha 255 becomes 127.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int grey = qGray(pixel);
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel) / 2);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(picture.devicePixelRatio());
    return result;
}

QIcon PictureIcon(const QString& name, int size) {
    QIcon icon;
    // One pixmap per ratio and mode; the icon picks the one that fits the screen.
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap normal = Picture(name, QSize(size, size), ratio);
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(DisabledPicture(normal), QIcon::Disabled);
    }
    return icon;
}

// Builds the shape one row at a time, as a one-pixel-high span with `inset` pixels cut from each
// end. With ellipse 5 (radius 2.5), the first row has dy 2.0, dx 1.5 and inset ceil(0.5) = 1. The
// second row has dy 1.0, dx about 2.29 and inset ceil(-0.29) = 0. The middle rows have dy <= 0 and
// so no inset. The last rows mirror the first.
QRegion RoundRectRegion(const QRect& rect, int ellipse) {
    if (rect.isEmpty()) return {};
    const double radius = ellipse / 2.0;
    QRegion region;
    for (int row = 0; row < rect.height(); ++row) {
        // Distance of the pixel centre from the corner ellipses' centre line, if in a corner band.
        const double fromTop = row + 0.5;
        const double fromBottom = rect.height() - row - 0.5;
        const double dy = radius - std::min(fromTop, fromBottom);
        int inset = 0;
        if (dy > 0) {
            const double dx =
                radius * std::sqrt(std::max(0.0, 1.0 - (dy / radius) * (dy / radius)));
            inset = static_cast<int>(std::ceil(radius - dx - 0.5));
        }
        const int width = rect.width() - 2 * inset;
        // Rows whose insets meet or cross add nothing.
        if (width > 0) region += QRect(rect.left() + inset, rect.top() + row, width, 1);
    }
    return region;
}

QRegion RegionOutline(const QRegion& region) {
    // A pixel stays in `inner` only when its four direct neighbours are in the region too, so the
    // difference holds every pixel that has a neighbour outside.
    const QRegion inner = region & region.translated(1, 0) & region.translated(-1, 0) &
                          region.translated(0, 1) & region.translated(0, -1);
    return region - inner;
}

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The frame geometry includes the window manager's frame, so the whole window, not only its
    // client area, is centred in the available area.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void MakeFixedDialog(QWidget* dialog, QSize clientSize) {
    // With CustomizeWindowHint, only the listed hints apply, which leaves out minimise and
    // maximise.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFixedSize(clientSize);
    dialog->setFont(UiFont(11));
}

// --- TGradientPanel --------------------------------------------------------------------------

TGradientPanel::TGradientPanel(QWidget* parent) : QWidget(parent), FCaption(new QLabel(this)) {
    // Presses on the caption go to the panel beneath it.
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    FCaption->setTextFormat(Qt::PlainText);
    QPalette palette = FCaption->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    FCaption->setPalette(palette);
}

void TGradientPanel::PlaceCaption(int left, int top) {
    FCaptionLeft = left;
    FCaptionTop = top;
    LayOutCaption();
}

void TGradientPanel::LayOutCaption() {
    // The label is as high as its text needs. It spans the panel's full width when centred, or the
    // rest of the width from FCaptionLeft. resizeEvent calls this again so the width keeps up with
    // the panel.
    const int height = FCaption->sizeHint().height();
    if (FCaptionLeft < 0) {
        FCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        FCaption->setGeometry(0, FCaptionTop, width(), height);
    } else {
        FCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        FCaption->setGeometry(FCaptionLeft, FCaptionTop, width() - FCaptionLeft, height);
    }
}

void TGradientPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // From the centre of the first row to the centre of the last, so both end colours show exactly.
    QLinearGradient gradient(0, 0.5, 0, height() - 0.5);
    gradient.setColorAt(0, colours::kPanelTop);
    gradient.setColorAt(1, colours::kPanelBottom);
    painter.fillRect(rect(), gradient);
}

void TGradientPanel::resizeEvent(QResizeEvent*) { LayOutCaption(); }

// --- TFlatButton -----------------------------------------------------------------------------

TFlatButton::TFlatButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TFlatButton::enterEvent(QEnterEvent* event) {
    // FHot follows the pointer; update() repaints the frame at once.
    FHot = true;
    update();
    QToolButton::enterEvent(event);
}

void TFlatButton::leaveEvent(QEvent* event) {
    FHot = false;
    update();
    QToolButton::leaveEvent(event);
}

void TFlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    // A checked button looks pressed as well.
    const bool pressed = isDown() || isChecked();
    if (isEnabled() && (FHot || pressed)) {
        const QColor light(255, 255, 255, 170);
        const QColor dark(0, 0, 0, 110);
        painter.fillRect(rect(), QColor(255, 255, 255, pressed ? 20 : 45));
        // Raised frame: light top and left edges, dark bottom and right. Pressed swaps the two
        // colours, so the button looks sunken.
        painter.setPen(pressed ? dark : light);
        painter.drawLine(frame.topLeft(), frame.topRight());
        painter.drawLine(frame.topLeft(), frame.bottomLeft());
        painter.setPen(pressed ? light : dark);
        painter.drawLine(frame.bottomLeft(), frame.bottomRight());
        painter.drawLine(frame.topRight(), frame.bottomRight());
    }
    // The content moves one pixel right and down while pressed.
    const int shift = pressed ? 1 : 0;
    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF(), mode);
        // The logical size, so the picture is centred correctly on 2x screens too.
        const QSize size = pixmap.deviceIndependentSize().toSize();
        const QPoint at((width() - size.width()) / 2 + shift,
                        (height() - size.height()) / 2 + shift);
        painter.drawPixmap(at, pixmap);
    } else {
        // A button without a picture shows its text, with & marking the mnemonic.
        painter.setFont(font());
        painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText)
                                   : palette().color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(rect().translated(shift, shift), Qt::AlignCenter | Qt::TextShowMnemonic,
                         text());
    }
}

// --- TLinkLabel -----------------------------------------------------------------------------

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    setPalette(palette);
    ApplyLook();
}

void TLinkLabel::ApplyLook() {
    // Returning when the font is already underlined ends the FontChange that setFont below raises,
    // instead of looping.
    if (font().underline()) return;
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
}

void TLinkLabel::changeEvent(QEvent* event) {
    // A font inherited from the window later would lose the underline: put it back.
    if (event->type() == QEvent::FontChange) ApplyLook();
    QLabel::changeEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A click counts only when the left button is released inside the label.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit Clicked();
    }
    QLabel::mouseReleaseEvent(event);
}

// --- TBevel ----------------------------------------------------------------------------------

TBevel::TBevel(QWidget* parent) : QWidget(parent) {}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Two one-pixel columns, dark grey at x 0 and white at x 1, the full height of the widget.
    painter.fillRect(QRect(0, 0, 1, height()), QColor(0x80, 0x80, 0x80));
    painter.fillRect(QRect(1, 0, 1, height()), QColor(0xFF, 0xFF, 0xFF));
}

}  // namespace lyra::ui
