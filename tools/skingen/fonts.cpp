/*
 * Turns font files into QFont objects and text into centred outlines. DisplayFont and CaptionFont
 * each take a family name that is looked up once, on first use, and kept for the life of the
 * process. That lookup first makes sure a Qt application exists, because the font database needs
 * one.
 */
#include "fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <QTransform>

namespace oak::skingen {
namespace {

// The first of `files` that loads gives the family; `fallback` is asked of the system otherwise.
QString LoadFamily(const QStringList& files, const QString& fallback) {
  EnsureGuiApplication();
  // A file that fails to load gives a negative id, and one that loads without naming a family is
  // passed over too; either way the next file is tried.
  for (const QString& file : files) {
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) return families.first();
  }
  return fallback;
}

const QString& DisplayFamily() {
  static const QString family =
      LoadFamily({"/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Bold.otf",
                  "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"},
                 "serif");
  return family;
}

const QString& CaptionFamily() {
  static const QString family =
      LoadFamily({"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}, "sans-serif");
  return family;
}

QFont MakeFont(const QString& family, double pixelSize, double letterSpacing) {
  QFont font(family);
  font.setBold(true);
  // Qt takes whole pixels here, so 12.5 becomes 13; sizes below 0.5 would round to an invalid 0.
  font.setPixelSize(qRound(pixelSize));
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(true);
  return font;
}

}  // namespace

void EnsureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // Must be set before the application is constructed, which is when Qt picks its platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv, so they are static to live as long as it
  // does.
  static int argc = 1;
  static char name[] = "oakhelm-skingen";
  static char* argv[] = {name, nullptr};
  // Deliberately leaked: destroying the application at exit would race other static teardown.
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  (void)application;
}

QFont DisplayFont(double pixelSize, double letterSpacing) {
  return MakeFont(DisplayFamily(), pixelSize, letterSpacing);
}

QFont CaptionFont(double pixelSize, double letterSpacing) {
  return MakeFont(CaptionFamily(), pixelSize, letterSpacing);
}

QPainterPath CenteredText(const QString& text, const QFont& font, QPointF center, double maxWidth) {
  QPainterPath path;
  path.addText(0, 0, font, text);
  QRectF box = path.boundingRect();
  double squeeze = 1;
  if (box.width() > maxWidth) squeeze = maxWidth / box.width();
  QTransform transform;
  // The steps apply to the text in reverse order: its box centre moves to the origin, the width is
  // squeezed, then it moves to `center`. A box 120 wide with a limit of 90 is scaled by 0.75 while
  // its height stays. Centring uses the drawn box, not the baseline, so descenders shift a caption
  // upwards.
  transform.translate(center.x(), center.y());
  transform.scale(squeeze, 1);
  transform.translate(-box.center().x(), -box.center().y());
  return transform.map(path);
}

}  // namespace oak::skingen
