#pragma once

// Disabled text that can be read. The style greys a disabled control's text until it all but
// vanishes into the grey it stands on (1.7:1 in the instructions memo), yet the memo is
// disabled only so that the operator cannot change it, and a disabled port edit still shows
// the port its server listens on. Their disabled text is darkened (on a dark desktop,
// lightened) just enough to be read, so it stays visibly greyer than enabled text, and the
// controls stay disabled.

#include <QColor>
#include <QPalette>

class QWidget;

namespace veclan {

// The least contrast of readable text, as WCAG 2 asks of body text.
inline constexpr double kReadableContrast = 4.5;

// The contrast ratio of two colours as WCAG 2 defines it, from 1 (the same) to 21 (black on
// white), whichever of them is lighter.
double contrastRatio(const QColor &a, const QColor &b);

// widget's palette with its disabled text at kReadableContrast or better against both the
// disabled base (edits, the memo) and the disabled window colour it may be painted on; text
// that reads already is kept as it is.
QPalette readablePalette(const QWidget &widget);

} // namespace veclan
