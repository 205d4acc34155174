// Draws the login page's banner (727 x 237) and writes it as PNG. The committed
// src/game/resources/banner.png comes from this tool:  rivalon_banner src/game/resources/banner.png
// The window shows it unscaled in a 641 x 241 box, so everything that matters stays left of x 641.
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTransform>
#include <cmath>
#include <cstdio>

namespace {

// kVisible, not kWidth, gives the horizontal centre used by the glow, swords, title and band: 641
// / 2 = 320.5, so they sit in the middle of the part the window shows, and the other 86 columns on
// the right hold only sky, stars and arena.
constexpr int kWidth = 727;
constexpr int kHeight = 237;
constexpr double kVisible = 641.0;

// One sword pointing up, hilt at the origin, blade of the given length along -y.
QPainterPath SwordPath(double blade) {
    // The blade is 10 pixels wide, and its last 14 pixels taper to the point. With blade 200 the
    // straight edges run from y 0 to y -186 and the tip is at y -200.
    QPainterPath p;
    p.moveTo(-5, 0);
    p.lineTo(-5, -blade + 14);
    p.lineTo(0, -blade);
    p.lineTo(5, -blade + 14);
    p.lineTo(5, 0);
    p.closeSubpath();
    return p;
}

// save and restore wrap the translate and rotate, so the caller's transform, pen and brush come
// back unchanged. Qt's positive angle turns clockwise on screen, so 42 degrees moves the tip of a
// sword at x-118 about 134 pixels to the right and the two blades cross above the centre.
void DrawSword(QPainter& g, QPointF hilt, double angleDeg, double blade) {
    g.save();
    g.translate(hilt);
    g.rotate(angleDeg);
    // The gradient runs across the blade's width in the sword's own coordinates, so the bright
    // middle stripe turns with the blade.
    QLinearGradient steel(-5, 0, 5, 0);
    steel.setColorAt(0, QColor(0x9a, 0xa4, 0xb0));
    steel.setColorAt(0.5, QColor(0xf4, 0xf7, 0xfa));
    steel.setColorAt(1, QColor(0x6e, 0x78, 0x86));
    g.setPen(QPen(QColor(0x1a, 0x1e, 0x26), 1.2));
    g.setBrush(steel);
    g.drawPath(SwordPath(blade));
    g.setPen(QPen(QColor(0x40, 0x48, 0x55), 1));
    // The groove stops at -blade+16, two pixels before the taper starts, so it stays on the
    // straight part.
    g.drawLine(QPointF(0, -6), QPointF(0, -blade + 16)); // fuller
    QLinearGradient gold(0, -4, 0, 4);
    gold.setColorAt(0, QColor(0xff, 0xdf, 0x7a));
    gold.setColorAt(1, QColor(0xa8, 0x6d, 0x12));
    g.setBrush(gold);
    g.setPen(QPen(QColor(0x3a, 0x24, 0x05), 1));
    // The guard is drawn after the blade, so it covers the blade's flat base at the origin.
    g.drawRoundedRect(QRectF(-20, -4, 40, 8), 3, 3); // guard
    g.setBrush(QColor(0x4a, 0x2c, 0x1a));
    // The grip hangs below the guard, from y 4 to y 28. The pommel, centred at 32 with radius 6,
    // overlaps the grip's end.
    g.drawRect(QRectF(-3.5, 4, 7, 24)); // grip
    g.setBrush(gold);
    g.drawEllipse(QPointF(0, 32), 6, 6); // pommel
    g.restore();
}

// Colosseum-like rows of arches along the bottom edge.
void DrawArena(QPainter& g) {
    // The wall fills y 168 to the bottom. Two rows of arches, 16 wide and 22 high, start at y 176
    // and y 206 and repeat every 28 pixels. The second row is shifted 14 pixels, so the rows
    // stagger, and starting at -10 leaves a partly cut arch at the left edge.
    QPainterPath wall;
    wall.addRect(QRectF(0, 168, kWidth, kHeight - 168));
    QPainterPath arches;
    for (int row = 0; row < 2; ++row) {
        const double top = 176 + row * 30;
        const double h = 22;
        for (double x = -10 + row * 14; x < kWidth; x += 28) {
            QPainterPath a;
            a.moveTo(x, top + h);
            a.lineTo(x, top + 8);
            // A sweep from 180 to 0 degrees clockwise goes over the top, from (x, top+8) to (x+16,
            // top+8), and makes the round head of radius 8.
            a.arcTo(QRectF(x, top, 16, 16), 180, -180);
            a.lineTo(x + 16, top + h);
            a.closeSubpath();
            arches.addPath(a);
        }
    }
    QLinearGradient stone(0, 160, 0, kHeight);
    stone.setColorAt(0, QColor(0x3b, 0x2c, 0x24));
    stone.setColorAt(1, QColor(0x16, 0x10, 0x0e));
    g.setPen(Qt::NoPen);
    g.setBrush(stone);
    // The arches are cut out of the wall, so the stone never paints over the openings. The
    // translucent fire then fills only the openings and lets the sky show through a little.
    g.drawPath(wall.subtracted(arches));
    QLinearGradient fire(0, 176, 0, kHeight);
    fire.setColorAt(0, QColor(0xff, 0x9a, 0x3c, 210));
    fire.setColorAt(1, QColor(0x8a, 0x22, 0x10, 160));
    g.setBrush(fire);
    g.drawPath(arches);
    g.setPen(QPen(QColor(0x6a, 0x4e, 0x3c), 2));
    g.drawLine(QPointF(0, 169), QPointF(kWidth, 169));
    g.setPen(QPen(QColor(0x2a, 0x1e, 0x18), 2));
    g.drawLine(QPointF(0, 203), QPointF(kWidth, 203));
}

} // namespace

// The exit code is 2 for wrong usage, 1 when the PNG cannot be written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rivalon_banner OUT.png\n");
        return 2;
    }
    // This is set before QGuiApplication exists, so no display is needed. It replaces any value
    // already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the program name reaches Qt, so the output path is never read as a Qt option.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);

    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::TextAntialiasing);

    // Night sky over the arena, lit from behind the title.
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(0x0b, 0x10, 0x1e));
    sky.setColorAt(0.55, QColor(0x1c, 0x1a, 0x2e));
    sky.setColorAt(1, QColor(0x3a, 0x1c, 0x16));
    g.fillRect(img.rect(), sky);
    const QPointF centre(kVisible / 2, 92);
    // The glow spreads from the title's centre and fades to fully transparent at radius 300,
    // leaving the corners dark.
    QRadialGradient glow(centre, 300);
    glow.setColorAt(0, QColor(0xff, 0x8a, 0x2a, 120));
    glow.setColorAt(0.45, QColor(0xc0, 0x3a, 0x1a, 50));
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    g.fillRect(img.rect(), glow);

    QRandomGenerator stars(20261210); // fixed: the same picture on every run
    for (int i = 0; i < 90; ++i) {
        // bounded(150) returns 0 to 149, so every star stays above the wall at y 168. Alpha runs
        // from 60 to 209, and each radius from 0.7 to just under 1.6.
        const double x = stars.bounded(kWidth);
        const double y = stars.bounded(150);
        const int a = 60 + stars.bounded(150);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(255, 255, 240, a));
        g.drawEllipse(QPointF(x, y), 0.7 + stars.bounded(0.9), 0.7 + stars.bounded(0.9));
    }

    // Each layer covers the ones before it: sky, stars, arena, swords, title, band. The pommels at
    // y 182 therefore lie over the wall.
    DrawArena(g);

    // Crossed swords behind the title.
    DrawSword(g, QPointF(centre.x() - 118, 150), 42, 200);
    DrawSword(g, QPointF(centre.x() + 118, 150), -42, 200);

    // Title.
    QFont titleFont(QStringLiteral("DejaVu Serif"), 10, QFont::Black);
    // The pixel size replaces the point size of 10 passed to the constructor.
    titleFont.setPixelSize(74);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 5);
    QPainterPath title;
    title.addText(0, 0, titleFont, QStringLiteral("RIVALON"));
    const QRectF tb = title.boundingRect();
    // The text is laid out at baseline 0 and then moved so its box is centred on x 320.5 with its
    // bottom at y 112. If the box centre were at x 140, the shift would be 180.5.
    title.translate(centre.x() - tb.center().x(), 112 - tb.bottom());
    // Five strokes of width 10, 8, 6, 4 and 2, each at alpha 28, pile up, so the dark halo is
    // strongest next to the letters.
    for (int r = 10; r >= 2; r -= 2) { // soft dark halo for legibility over the swords
        g.setPen(QPen(QColor(0, 0, 0, 28), r, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(Qt::NoBrush);
        g.drawPath(title);
    }
    const QRectF tr = title.boundingRect();
    // The gradient spans the title's moved box, so its darker middle band crosses the letters at
    // mid-height.
    QLinearGradient gold(0, tr.top(), 0, tr.bottom());
    gold.setColorAt(0, QColor(0xff, 0xf2, 0xb0));
    gold.setColorAt(0.45, QColor(0xf2, 0xb8, 0x3a));
    gold.setColorAt(0.55, QColor(0xc8, 0x82, 0x18));
    gold.setColorAt(1, QColor(0xff, 0xd8, 0x6a));
    g.setPen(QPen(QColor(0x3a, 0x1c, 0x04), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(gold);
    g.drawPath(title);

    // Subtitle on a thin band.
    QFont sub(QStringLiteral("DejaVu Sans"), 10, QFont::Bold);
    sub.setPixelSize(13);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    const QString subtitle = QStringLiteral("ARENA  JOGADOR  CONTRA  JOGADOR");
    // The band runs from x 70.5 to x 570.5 and from y 124 to y 148, just under the title.
    const QRectF band(centre.x() - 250, 124, 500, 24);
    // The fill is solid red from 20% to 80% of the width and fades to transparent at both ends.
    QLinearGradient bandFill(band.left(), 0, band.right(), 0);
    bandFill.setColorAt(0, QColor(0x80, 0x10, 0x10, 0));
    bandFill.setColorAt(0.2, QColor(0x80, 0x14, 0x10, 220));
    bandFill.setColorAt(0.8, QColor(0x80, 0x14, 0x10, 220));
    bandFill.setColorAt(1, QColor(0x80, 0x10, 0x10, 0));
    g.fillRect(band, bandFill);
    g.setFont(sub);
    g.setPen(QColor(0xff, 0xec, 0xc8));
    g.drawText(band, Qt::AlignCenter, subtitle);

    // The painter is ended before saving, so every drawing step is already in the image.
    g.end();
    if (!img.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
