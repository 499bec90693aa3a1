#include "window/windowfonts.h"

namespace veclan {

// "System" and "Tahoma" at 13 pixels. Debian's nearest to System is DejaVu Sans Bold (System's
// strokes are heavy even in its regular weight); to Tahoma, DejaVu Sans semi-condensed, which
// is as narrow as Tahoma, so that the instructions fit their box line for line. Where the
// condensed face is not installed, Qt narrows the regular one.
QFont systemFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    return font;
}

QFont tahomaFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

// The status bar's font. Qt's default font is wider than the system's status font that the
// panels were sized for, and cuts "Файл НЕ Открыт! - отмена." off; DejaVu Sans semi-condensed at
// 12 pixels (the status font's size at 96 dpi) fits every status text into the 164-pixel line.
QFont statusFont()
{
    QFont font = tahomaFont();
    font.setPixelSize(12);
    return font;
}

// The log's lines are "System" too, but there the weight tells a connection line from a start
// line, so its regular weight must look regular.
QFont logFont()
{
    QFont font = systemFont();
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace veclan
