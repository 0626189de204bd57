// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_style.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <algorithm>
#include <qdrawutil.h>

#include "app/icons.h"

namespace {

constexpr const char* kSmallIndicator = "scaleDisplaySmallIndicator";
constexpr int kSmallIndicatorSize = 9;
constexpr int kSmallIndicatorSpacing = 4;
// How Qt's Fusion style draws a group box's frame: its picture, the
// picture's border and the frame's distance below the title.
constexpr const char* kFusionFramePicture = ":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png";
constexpr QMargins kFusionFrameBorder{6, 6, 6, 6};
constexpr int kFusionFrameTopMargin = 3;

// A standard picture of the application's style, read from the style only
// when first drawn. The sizes Qt hands an icon engine are in device pixels
// already: they are passed on at a pixel ratio of 1, or the screen's scale
// would be applied twice.
class PictureOnFirstUse final : public QIconEngine {
public:
    explicit PictureOnFirstUse(QStyle::StandardPixmap which) : which_(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        picture().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return picture().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmap(size, mode, state).size();
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return picture().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new PictureOnFirstUse(*this); }

private:
    const QIcon& picture()
    {
        if (picture_.isNull()) {
            // With an option the window style hands out the picture itself.
            const QStyleOption option;
            picture_ = QApplication::style()->standardIcon(which_, &option);
        }
        return picture_;
    }

    QStyle::StandardPixmap which_;
    QIcon picture_;
};

class WindowStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        // A menu bar asks for the picture of its overflow button, with no
        // option, as it is made. Read then, the picture makes Qt load every
        // image-format plugin to ask each whether it is theirs: time and
        // memory at every start, for a button the window's one menu never
        // needs.
        if (option == nullptr &&
            (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton))
            return QIcon(new PictureOnFirstUse(which));
        return QProxyStyle::standardIcon(which, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Fusion reads its group box frame by name, which loads every
        // image-format plugin (and the SVG module) into the window's memory
        // at its first drawing. The same picture, read as the PNG it is,
        // drawn as Fusion draws it.
        if (element == PE_FrameGroupBox && is_fusion() && !fusion_frame().isNull()) {
            const auto* box = qobject_cast<const QGroupBox*>(widget);
            const bool bare = box != nullptr && !box->isCheckable() && box->title().isEmpty();
            const int top = bare
                ? kFusionFrameTopMargin
                : std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height()) +
                    kFusionFrameTopMargin;
            qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), kFusionFrameBorder, fusion_frame());
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* result) const override
    {
        // The drop-down lists open below their box and show at most their
        // eight entries, whatever the system's style does by itself.
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, result);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (widget != nullptr && widget->property(kSmallIndicator).toBool()) {
            if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
                return kSmallIndicatorSize;
            if (metric == PM_CheckBoxLabelSpacing)
                return kSmallIndicatorSpacing;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    bool is_fusion() const
    {
        return baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
    }

    // Read once; a Qt without the picture leaves the frame to Fusion.
    const QPixmap& fusion_frame() const
    {
        if (!fusion_frame_read_) {
            fusion_frame_ = png_picture(QString::fromLatin1(kFusionFramePicture));
            fusion_frame_read_ = true;
        }
        return fusion_frame_;
    }

    mutable QPixmap fusion_frame_;
    mutable bool fusion_frame_read_ = false;
};

}  // namespace

void use_window_style()
{
    if (dynamic_cast<WindowStyle*>(QApplication::style()) != nullptr)
        return;
    // A fresh copy of the style in force (the system's, or the one the
    // operator chose), which the proxy then owns.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new WindowStyle(base));
}

void use_small_indicator(QCheckBox* check)
{
    check->setProperty(kSmallIndicator, true);
}
