// Draws the plug-in's pictures at build time: simple shapes in the maker's
// colours, each written as a PNG under the name the resources give it.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Paints a table of pictures, each row giving a file name, a size and a draw function, and saves
// them into the folder named on the command line. The draw functions mostly place their shapes as
// fractions of w and h, while pen widths and corner radii stay in pixels. Each gets a fresh
// transparent image and a painter with no pen, so a function that wants lines sets its own.
const QColor kBlue(0x1F, 0x4E, 0x8C);
const QColor kGrey(0x9A, 0xA3, 0xAD);
const QColor kLight(0xE8, 0xEE, 0xF5);

// The scanner seen from the front: body, tray and paper.
void Scanner(QPainter& p, int w, int h) {
    p.setBrush(kGrey);
    p.drawRoundedRect(QRectF(w * 0.1, h * 0.45, w * 0.8, h * 0.4), 8, 8);
    p.setBrush(Qt::white);
    // Painted over the body, which it overlaps: at a height of 120 the paper runs from 12 to 60
    // and the body starts at 54.
    p.drawRect(QRectF(w * 0.3, h * 0.1, w * 0.4, h * 0.4));
    p.setBrush(kBlue);
    p.drawRect(QRectF(w * 0.2, h * 0.6, w * 0.6, h * 0.06));
}

void Calibrate(QPainter& p, int w, int h) {
    // Comes before the pen is set, or the scanner's shapes would get outlines too.
    Scanner(p, w, h);
    p.setPen(QPen(kBlue, 4));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: 30 plus 300 ends
    // at 330, leaving a gap of 60 degrees on the right.
    p.drawArc(QRectF(w * 0.6, h * 0.05, w * 0.3, h * 0.3), 30 * 16, 300 * 16);
}

void Reset(QPainter& p, int w, int h) {
    p.setPen(QPen(kBlue, 3));
    p.drawArc(QRectF(w * 0.2, h * 0.2, w * 0.6, h * 0.6), 90 * 16, 270 * 16);
    p.setBrush(kBlue);
    QPainterPath head;
    // The head sits across the start of the arc at the top of the circle and points right, into
    // the open quarter.
    head.moveTo(w * 0.5, h * 0.05);
    head.lineTo(w * 0.65, h * 0.2);
    head.lineTo(w * 0.5, h * 0.35);
    p.drawPath(head);
}

void Set(QPainter& p, int w, int h) {
    p.setPen(QPen(kBlue, 4));
    p.drawLine(QPointF(w * 0.2, h * 0.55), QPointF(w * 0.42, h * 0.78));
    p.drawLine(QPointF(w * 0.42, h * 0.78), QPointF(w * 0.82, h * 0.25));
}

void Connector(QPainter& p, int w, int h) {
    QLinearGradient fade(0, 0, w, 0);
    fade.setColorAt(0, kBlue);
    fade.setColorAt(1, kLight);
    p.fillRect(0, 0, w, h, fade);
}

void Logo(QPainter& p, int w, int h) {
    p.setBrush(kBlue);
    // Both sides use h so the disc stays round: at 120 by 40 it is 32 wide and ends at x 38, just
    // before the bar starts at 40.
    p.drawEllipse(QRectF(w * 0.05, h * 0.1, h * 0.8, h * 0.8));
    p.setBrush(kGrey);
    p.drawRect(QRectF(h, h * 0.35, w - h * 1.1, h * 0.3));
}

void AppIcon(QPainter& p, int w, int h) {
    p.setBrush(kLight);
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 6, 6);
    Scanner(p, w, h);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    struct Picture {
        const char* name;
        int width;
        int height;
        std::function<void(QPainter&, int, int)> draw;
    };
    const Picture pictures[] = {
        {"PX4820.png", 160, 120, Scanner},   {"CalibratePX4820.png", 160, 120, Calibrate},
        {"Reset.png", 24, 24, Reset},        {"Set.png", 24, 24, Set},
        {"WzConnector.png", 200, 8, Connector}, {"WzLogo.png", 120, 40, Logo},
        {"AppIcon2.png", 48, 48, AppIcon},
    };
    // The result is not looked at, as a folder that could not be made shows up in the first failed
    // save.
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    for (const Picture& picture : pictures) {
        QImage image(picture.width, picture.height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        picture.draw(painter, picture.width, picture.height);
        // Painting must be finished before the image is read for saving.
        painter.end();
        QString path = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + QLatin1String(picture.name);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
