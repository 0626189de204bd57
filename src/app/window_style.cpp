// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_style.h"

#include <QApplication>
#include <QCheckBox>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

constexpr const char* kSmallIndicator = "scaleDisplaySmallIndicator";
constexpr int kSmallIndicatorSize = 9;
constexpr int kSmallIndicatorSpacing = 4;

class WindowStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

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
