/*
 * Finds a legible disabled text colour by trial. A candidate is scored by the lower of its
 * contrast ratios against the disabled Base and Window colours, which contrastRatio works out from
 * the luminance of each. If the style's own colour falls short, mix blends it step by step towards
 * black or white until a shade passes. Only a copy of the widget's palette is changed, so the
 * caller has to apply the result.
 */
#include "window/readablepalette.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace veclan {

namespace {

double relativeLuminance(const QColor &colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor mix(const QColor &from, const QColor &to, double t)
{
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    const QColor f = from.toRgb();
    const QColor g = to.toRgb();
    return QColor(channel(f.red(), g.red()), channel(f.green(), g.green()), channel(f.blue(), g.blue()));
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The lighter colour goes on top, so argument order is irrelevant, and 0.05 keeps the divisor
    // above zero: white and black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette readablePalette(const QWidget &widget)
{
    QPalette palette = widget.palette();
    const QColor base = palette.color(QPalette::Disabled, QPalette::Base);
    const QColor window = palette.color(QPalette::Disabled, QPalette::Window);
    const auto contrast = [&](const QColor &text) {
        return std::min(contrastRatio(text, base), contrastRatio(text, window));
    };
    const QColor grey = palette.color(QPalette::Disabled, QPalette::Text);
    if (contrast(grey) >= kReadableContrast)
        return palette;
    // Towards black on light grounds, white on dark ones, and stopping at the first shade that
    // reads: the nearer it stays to the style's grey, the plainer it looks disabled.
    const QColor away = contrast(Qt::black) >= contrast(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
    constexpr int kSteps = 64;
    // Stays at the far end if no step passes, as can happen when base and window differ strongly.
    QColor text = away;
    // Step 0 would be the grey that has just failed; step 64 is exactly black or white.
    for (int step = 1; step <= kSteps; ++step) {
        const QColor shade = mix(grey, away, double(step) / kSteps);
        if (contrast(shade) >= kReadableContrast) {
            text = shade;
            break;
        }
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, text);
    return palette;
}

} // namespace veclan
