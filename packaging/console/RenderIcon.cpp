// RenderIcon SVG OUTPUT SIZE: draws the console's vector icon as a SIZE x SIZE PNG for the
// hicolor theme's fixed-size folders (desktops that take no SVG, menus at small sizes).
// A build step: the icon has one source, the SVG.

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: RenderIcon SVG OUTPUT.png SIZE\n");
    return 2;
  }
  const int size = std::atoi(argv[3]);
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "RenderIcon: SIZE must be 1 to 1024, not \"%s\"\n", argv[3]);
    return 2;
  }
  // Drawing into an image needs no application object, hence no display: the SVG holds
  // shapes only, no text.
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "RenderIcon: cannot read the picture %s\n", argv[1]);
    return 1;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
  }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "RenderIcon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
