/*
 * Paints the launcher's whole window background in code, from the drop shadow up to the emblem
 * medallion. PaintBackground makes the canvas and hands a painter to PaintFrame, which builds each
 * shape as a path, fills it with stone, wood or colour and edges it with a gold rim. The order of
 * the steps decides what covers what: ribbon and plinth come before the body, while crest and
 * medallion come after it. All shapes use window coordinates, so textures and shadows are drawn at
 * 0,0 and line up by themselves. FrameOutline joins the same shapes into one silhouette, from
 * which the drop shadows are made.
 */
#include "background_art.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "emblem.h"
#include "fonts.h"
#include "ornament.h"
#include "raster.h"
#include "skin_layout.h"

namespace oak::skingen {
namespace {

// Crest, ribbon, plinth, title and gem are all placed relative to this value. The body agrees with
// it by its numbers alone, 112 + 664 / 2 = 444, so moving one means moving the other.
constexpr double kCenterX = 444;  // the axis of the crest, the link row and the Start button
// These boxes are x, y, width, height in window pixels. The body thus covers x 112 to 776 and y 78
// to 462, and the scene and the panel lie inside it.
constexpr QRectF kBody{112, 78, 664, 384};
constexpr QRectF kScene{136, 100, 616, 204};
constexpr QRectF kPanel{146, 310, 618, 92};
constexpr QRectF kLinkRibbon{244, 208, 398, 82};
constexpr QRectF kWindowButtonPlate{668, 82, 102, 38};
// With radius 88 the medallion reaches from x 36 to 212, so it hangs over the body's left edge at
// 112 and covers part of the scene.
const QPointF kMedallionCenter{124, 170};
constexpr double kMedallionRadius = 88;

// A rectangle whose corners are cut by concave quarter circles of radius r.
QPainterPath NotchedRect(const QRectF& box, double r) {
  const double x0 = box.left(), y0 = box.top(), x1 = box.right(), y1 = box.bottom();
  QPainterPath path;
  path.moveTo(x0 + r, y0);
  path.lineTo(x1 - r, y0);
  path.arcTo(QRectF(x1 - r, y0 - r, 2 * r, 2 * r), 180, 90);
  path.lineTo(x1, y1 - r);
  path.arcTo(QRectF(x1 - r, y1 - r, 2 * r, 2 * r), 90, 90);
  path.lineTo(x0 + r, y1);
  path.arcTo(QRectF(x0 - r, y1 - r, 2 * r, 2 * r), 0, 90);
  path.lineTo(x0, y0 + r);
  path.arcTo(QRectF(x0 - r, y0 - r, 2 * r, 2 * r), 270, 90);
  path.closeSubpath();
  return path;
}

// A straight-sided shield with a curved top that peaks at y 10, mirrored about the axis. Its foot
// at y 98 reaches 20 pixels into the body, which starts at 78, so no gap opens between the two.
QPainterPath Crest() {
  const double c = kCenterX;
  QPainterPath path;
  path.moveTo(c - 134, 98);
  path.lineTo(c - 134, 44);
  path.cubicTo(c - 118, 23, c - 44, 27, c, 10);
  path.cubicTo(c + 44, 27, c + 118, 23, c + 134, 44);
  path.lineTo(c + 134, 98);
  path.closeSubpath();
  return path;
}

// A band 428 pixels wide whose ends are notched 16 pixels deep at y 67. The crest later hides its
// middle, x 310 to 578, and the body its lowest 10 pixels, so mainly the two tails remain visible.
QPainterPath Ribbon() {
  const double c = kCenterX;
  QPainterPath path;
  path.moveTo(c - 214, 46);
  path.lineTo(c + 214, 46);
  path.lineTo(c + 198, 67);
  path.lineTo(c + 214, 88);
  path.lineTo(c - 214, 88);
  path.lineTo(c - 198, 67);
  path.closeSubpath();
  return path;
}

// Starts at y 450, 12 pixels above the body's lower edge, so that the body painted over it hides
// the straight top. The curves then narrow it to a point at y 512.
QPainterPath Plinth() {
  const double c = kCenterX;
  QPainterPath path;
  path.moveTo(c - 150, 450);
  path.lineTo(c + 150, 450);
  path.cubicTo(c + 134, 474, c + 104, 488, c + 40, 490);
  path.lineTo(c, 512);
  path.lineTo(c - 40, 490);
  path.cubicTo(c - 104, 488, c - 134, 474, c - 150, 450);
  path.closeSubpath();
  return path;
}

QPainterPath Medallion(double radius) {
  QPainterPath path;
  path.addEllipse(kMedallionCenter, radius, radius);
  return path;
}

// The texture is drawn from the window's origin and not from the shape's, so neighbouring shapes
// filled with the same image continue one pattern. It has to be as large as the window. Save and
// restore keep the clip from reaching later drawing.
void FillWithTexture(QPainter& painter, const QPainterPath& shape, const QImage& texture) {
  painter.save();
  painter.setClipPath(shape);
  painter.drawImage(0, 0, texture);
  painter.restore();
}

// Light from above the crest, darkening towards the frame's outer edges.
void ShadeBody(QPainter& painter, const QPainterPath& shape) {
  painter.save();
  painter.setClipPath(shape);
  // The warm tint fades to nothing at half the radius, 260 pixels, and black then grows towards
  // alpha 120 at 520. The body's lower left corner is about 477 pixels away, or 0.917 of the
  // radius, which gives black at alpha 100.
  QRadialGradient light(QPointF(kCenterX, 120), 520);
  light.setColorAt(0, QColor(255, 214, 150, 34));
  light.setColorAt(0.5, QColor(0, 0, 0, 0));
  light.setColorAt(1, QColor(0, 0, 0, 120));
  painter.fillRect(QRectF(0, 0, 800, 600), light);
  painter.restore();
}

// A ridge line along the scene: base height plus seeded fractal bumps.
QPainterPath Ridge(const QRectF& scene, double base, double amplitude, double scale,
                   uint32_t seed) {
  QPainterPath path;
  path.moveTo(scene.left() - 2, scene.bottom() + 2);
  // Begins and ends 2 pixels outside the scene, so that the closing sides of the shape fall beyond
  // the clip. The noise is sampled along one line, its second coordinate fixed at 0.5. With base
  // 252 and amplitude 56, a noise value of 0.5 puts the ridge at y 224.
  for (double x = scene.left() - 2; x <= scene.right() + 2; x += 2) {
    const double n = FractalNoise(x / scale, 0.5, seed, 4);
    path.lineTo(x, base - amplitude * n);
  }
  path.lineTo(scene.right() + 2, scene.bottom() + 2);
  path.closeSubpath();
  return path;
}

// left is the wall's left end and ground the y of its foot; heights are subtracted because y grows
// downwards. The towers reach from left - 6 to left + 79, beyond the 74-pixel wall on both sides.
QPainterPath Castle(double left, double ground) {
  QPainterPath castle;
  auto tower = [&](double x, double width, double height, double roof) {
    castle.addRect(QRectF(x, ground - height, width, height));
    QPainterPath cone;
    cone.moveTo(x - 2, ground - height);
    cone.lineTo(x + width / 2, ground - height - roof);
    cone.lineTo(x + width + 2, ground - height);
    cone.closeSubpath();
    castle.addPath(cone);
  };
  castle.addRect(QRectF(left, ground - 22, 74, 22));
  // Battlements: blocks 3.5 pixels wide at a spacing of 6, standing on the wall's top edge.
  for (double x = left; x < left + 74; x += 6) castle.addRect(QRectF(x, ground - 25, 3.5, 3));
  tower(left - 6, 12, 38, 14);
  tower(left + 20, 14, 52, 20);
  tower(left + 44, 10, 34, 12);
  tower(left + 66, 13, 44, 16);
  return castle.simplified();
}

// Works from the farthest layer to the nearest: sky, sunset, stars, moon, clouds, two ridges,
// castle hill, forest, mist. Each layer may cover the ones before it, so the order matters.
// Everything up to the restore is clipped to the notched window, which lets shapes run past its
// edges.
void PaintScene(QPainter& painter) {
  const QRectF scene = kScene;
  QPainterPath window = NotchedRect(scene, 10);
  painter.save();
  painter.setClipPath(window);

  QLinearGradient sky(scene.topLeft(), scene.bottomLeft());
  sky.setColorAt(0.0, QColor(9, 15, 30));
  sky.setColorAt(0.38, QColor(24, 40, 68));
  sky.setColorAt(0.66, QColor(86, 72, 82));
  sky.setColorAt(0.82, QColor(196, 116, 58));
  sky.setColorAt(1.0, QColor(236, 162, 78));
  painter.fillRect(scene, sky);

  // The sun has just set behind the mountains on the right.
  QRadialGradient sunset(QPointF(610, scene.bottom() - 46), 210);
  sunset.setColorAt(0, QColor(255, 196, 110, 150));
  sunset.setColorAt(0.35, QColor(240, 140, 60, 60));
  sunset.setColorAt(1, QColor(240, 140, 60, 0));
  painter.fillRect(scene, sunset);

  SeededRandom random(0x0A4E1u);
  // Stays in force for the stars here and for the castle's lit windows further down, which set
  // only a brush.
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 110; ++i) {
    const double x = random.Range(scene.left(), scene.right());
    const double depth = random.Unit();
    // Squaring depth crowds the stars towards the top, and the alpha below fades the lower ones. A
    // depth of 0.5 gives y = 104 + 0.25 * 204 * 0.55, about 132, at half the brightness; none lies
    // below y 217.
    const double y = scene.top() + 4 + depth * depth * scene.height() * 0.55;
    const double size = random.Range(0.45, 1.25);
    const int alpha = static_cast<int>((1 - depth) * random.Range(120, 240));
    painter.setBrush(QColor(255, 244, 220, alpha));
    painter.drawEllipse(QPointF(x, y), size, size);
  }

  const QPointF moon(556, 134);
  QRadialGradient moonGlow(moon, 46);
  moonGlow.setColorAt(0, QColor(255, 240, 210, 90));
  moonGlow.setColorAt(0.3, QColor(255, 240, 210, 48));
  moonGlow.setColorAt(0.65, QColor(255, 240, 210, 12));
  moonGlow.setColorAt(1, QColor(255, 240, 210, 0));
  // The square just encloses the gradient's radius of 46, where the glow has reached alpha 0, so
  // its edges do not show.
  painter.fillRect(QRectF(moon - QPointF(46, 46), QSizeF(92, 92)), moonGlow);
  QPainterPath crescent;
  crescent.addEllipse(moon, 11, 11);
  QPainterPath shadowed;
  shadowed.addEllipse(moon + QPointF(5, -3), 10, 10);
  // A disc of radius 11 minus one of radius 10 shifted right and up leaves a crescent that is
  // thickest at the lower left.
  painter.fillPath(crescent.subtracted(shadowed), QColor(246, 234, 204));

  // Thin clouds, lit from below by the afterglow.
  QImage clouds = NewCanvas(QSize(800, 600));
  for (int y = static_cast<int>(scene.top()); y < scene.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(clouds.scanLine(y));
    const double height = (y - scene.top()) / scene.height();
    const QColor tint = Mix(QColor(70, 80, 110), QColor(250, 170, 110), height);
    for (int x = static_cast<int>(scene.left()); x < scene.right(); ++x) {
      // Dividing x by 110 but y by 11 stretches the noise tenfold sideways, which turns blobs into
      // streaks.
      const double n = FractalNoise(x / 110.0, y / 11.0, 0xC10D, 5);
      // A bell curve over the scene's height: 1 in the middle and about 0.37 at 0.22 above or
      // below it, so the clouds gather in a band.
      const double band = std::exp(-std::pow((height - 0.5) / 0.22, 2));
      // Noise up to 0.52 leaves clear sky. In the middle row a value of 0.6 gives 0.08 * 3.2 *
      // 0.55 = 0.14, or alpha 35; the factor 0.55 limits alpha to 140.
      const double cover = std::clamp((n - 0.52) * 3.2, 0.0, 1.0) * band * 0.55;
      const int a = static_cast<int>(cover * 255);
      // The colours are multiplied by alpha because the canvas stores premultiplied pixels: a red
      // of 250 at alpha 51 is written as 50. Unscaled values would come out too bright where the
      // clouds are thin.
      row[x] = qRgba(tint.red() * a / 255, tint.green() * a / 255, tint.blue() * a / 255, a);
    }
  }
  painter.drawImage(0, 0, clouds);

  const double ground = scene.bottom();
  // The farther ridge is higher and paler, the nearer one lower and darker, which gives the
  // impression of distance.
  painter.fillPath(Ridge(scene, ground - 52, 56, 70, 0x4D1), QColor(70, 68, 92));
  painter.fillPath(Ridge(scene, ground - 30, 48, 52, 0x4D2), QColor(40, 38, 54));
  QPainterPath hill;
  hill.moveTo(640, ground + 2);
  hill.cubicTo(660, ground - 34, 720, ground - 40, scene.right() + 2, ground - 36);
  hill.lineTo(scene.right() + 2, ground + 2);
  hill.closeSubpath();
  painter.fillPath(hill, QColor(22, 20, 28));
  // Hill and castle share one colour, so they read as a single silhouette.
  painter.fillPath(Castle(672, ground - 34), QColor(22, 20, 28));
  // Lit windows of the keep.
  painter.setBrush(QColor(255, 190, 90));
  // These are window positions chosen for Castle(672, ground - 34): four lie on towers and the one
  // at x 684 on the wall. If the castle moves, they must move with it.
  for (QPointF w : {QPointF(697, ground - 64), QPointF(697, ground - 54), QPointF(721, ground - 50),
                    QPointF(741, ground - 58), QPointF(684, ground - 44)}) {
    painter.drawRect(QRectF(w, QSizeF(2, 3)));
  }

  // A line of pines along the near hills.
  QPainterPath forest = Ridge(scene, ground - 6, 22, 40, 0x4D3);
  SeededRandom trees(0x7EE5u);
  for (double x = scene.left(); x < 650; x += trees.Range(5, 11)) {
    // Repeats the height formula of the Ridge call above with the same base, amplitude, scale and
    // seed, so each tree stands on the ridge line. A change to one has to be made in both. The
    // foot is set 2 pixels lower to leave no gap.
    const double base = ground - 6 - 22 * FractalNoise(x / 40.0, 0.5, 0x4D3, 4);
    const double height = trees.Range(10, 24);
    const double width = height * 0.38;
    QPainterPath pine;
    pine.moveTo(x - width, base + 2);
    pine.lineTo(x, base - height);
    pine.lineTo(x + width, base + 2);
    pine.closeSubpath();
    forest.addPath(pine);
  }
  painter.fillPath(forest.simplified(), QColor(12, 12, 16));

  // Grows from nothing to alpha 90 over the lowest 40 pixels and is painted last, so it veils the
  // feet of hills and trees.
  QLinearGradient mist(QPointF(0, ground - 40), QPointF(0, ground));
  mist.setColorAt(0, QColor(180, 120, 90, 0));
  mist.setColorAt(1, QColor(120, 80, 70, 90));
  painter.fillRect(QRectF(scene.left(), ground - 40, scene.width(), 40), mist);
  painter.restore();

  // Comes after the restore because the rim follows the window's outline, and the scene's clip
  // would cut away its outer half.
  DrawInnerShadow(painter, window, kWindowSize, 9, QPointF(0, 3), 0.85);
  DrawGoldRim(painter, window, 3);
}

// The board the news panel lies on: a dark, gold-rimmed inset in the sky of the scene. Until a
// news page has loaded (and when the launcher has none) the board shows, empty but for a faint
// engraved title.
void PaintNewsBoard(QPainter& painter) {
  const QRectF inner(kNewsPanel);
  QPainterPath board;
  // The board is 6 pixels larger than the news panel on each side; this margin carries the rim and
  // stays visible around a loaded page.
  board.addRoundedRect(inner.adjusted(-6, -6, 6, 6), 6, 6);
  painter.drawImage(0, 0, ShadowOf(board, kWindowSize, QPointF(0, 3), 5, QColor(0, 0, 0, 200)));
  painter.fillPath(board, QColor::fromRgb(kNewsBoardColor));
  DrawInnerShadow(painter, board, kWindowSize, 5, QPointF(0, 2), 0.8);
  DrawGoldRim(painter, board, 1.8, 0.9);
  // Paints over the inner shadow again, so the area under the panel has the plain board colour.
  // The title has to follow, or this fill would hide it.
  painter.fillRect(inner, QColor::fromRgb(kNewsBoardColor));
  const QPainterPath title =
      CenteredText("NEWS OF THE REALM", DisplayFont(15, 3), inner.center(), inner.width() - 40);
  painter.fillPath(title, QColor(214, 170, 84, 46));
}

void PaintLinkRibbon(QPainter& painter) {
  const QRectF box = kLinkRibbon;
  QPainterPath band;
  band.addRoundedRect(box, 8, 8);
  // Both ends reach alpha 0, so the rounded ends of the band never show as an edge on the scene.
  QLinearGradient fade(box.topLeft(), box.topRight());
  fade.setColorAt(0, QColor(8, 6, 5, 0));
  fade.setColorAt(0.1, QColor(8, 6, 5, 60));
  fade.setColorAt(0.25, QColor(8, 6, 5, 150));
  fade.setColorAt(0.75, QColor(8, 6, 5, 150));
  fade.setColorAt(0.9, QColor(8, 6, 5, 60));
  fade.setColorAt(1, QColor(8, 6, 5, 0));
  painter.fillPath(band, fade);
  // Gold hairlines above and below, fading out like the band.
  for (double y : {box.top() + 1.5, box.bottom() - 1.5}) {
    QLinearGradient line(box.topLeft(), box.topRight());
    line.setColorAt(0, QColor(214, 170, 84, 0));
    line.setColorAt(0.3, QColor(214, 170, 84, 210));
    line.setColorAt(0.7, QColor(214, 170, 84, 210));
    line.setColorAt(1, QColor(214, 170, 84, 0));
    painter.setPen(QPen(QBrush(line), 1.2));
    painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
  }
  // Drops the gradient pen of the hairlines, so that it does not outline whatever is drawn next.
  painter.setPen(Qt::NoPen);
  // Studs between the link buttons.
  for (double x : {348.5, 437.5, 533.5})
    DrawGem(painter, QPointF(x, 246), 4.5, QColor(60, 120, 90));
}

void PaintGroove(QPainter& painter, const QRect& bar) {
  // Unlike QRect, QRectF puts right() and bottom() at left plus width and top plus height, so
  // subtracting 1 below hits the last column and row. Dark lines at the top and left and lighter
  // ones at the bottom and right make the bar look sunk in.
  const QRectF box(bar);
  QLinearGradient depth(box.topLeft(), box.bottomLeft());
  depth.setColorAt(0, QColor(6, 5, 4));
  depth.setColorAt(0.3, QColor(16, 13, 11));
  depth.setColorAt(1, QColor(24, 20, 16));
  painter.fillRect(box, depth);
  painter.fillRect(QRectF(box.left(), box.top(), box.width(), 1), QColor(0, 0, 0));
  painter.fillRect(QRectF(box.left(), box.top() + 1, box.width(), 1), QColor(4, 3, 2));
  painter.fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), QColor(70, 54, 34));
  painter.fillRect(QRectF(box.left(), box.top(), 1, box.height()), QColor(2, 2, 1));
  painter.fillRect(QRectF(box.right() - 1, box.top(), 1, box.height()), QColor(52, 40, 26));
}

void PaintPanel(QPainter& painter, const QImage& oak) {
  QPainterPath panel;
  panel.addRoundedRect(kPanel, 9, 9);
  FillWithTexture(painter, panel, oak);
  painter.save();
  painter.setClipPath(panel);
  // Darkens the wood evenly, so the bars and the rim stand out against it.
  painter.fillRect(kPanel, QColor(0, 0, 0, 70));
  painter.restore();
  DrawInnerShadow(painter, panel, kWindowSize, 8, QPointF(0, 3), 0.9);
  DrawGoldRim(painter, panel, 2.4);

  // A bronze bed under both bars, so that they read as one instrument.
  const QRectF bed = QRectF(kFileProgress).united(QRectF(kTotalProgress)).adjusted(-4, -4, 4, 4);
  QPainterPath bedPath;
  bedPath.addRoundedRect(bed, 4, 4);
  painter.fillPath(bedPath, QColor(10, 8, 6, 220));
  DrawGoldRim(painter, bedPath, 1.4, 0.8);
  PaintGroove(painter, kFileProgress);
  PaintGroove(painter, kTotalProgress);

  // The socket of the Full check button.
  const QPointF socket(kFullCheckBtn.x() + kFullCheckBtn.width() / 2.0, kFullCheckBtn.y() + 28);
  QRadialGradient hole(socket, 33);
  hole.setColorAt(0, QColor(0, 0, 0, 200));
  hole.setColorAt(0.8, QColor(0, 0, 0, 120));
  hole.setColorAt(1, QColor(0, 0, 0, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(hole);
  painter.drawEllipse(socket, 33, 33);
}

// The same recipe as the panel, with stone darkened more strongly, as a backing for the small
// window buttons at the top right.
void PaintWindowButtonPlate(QPainter& painter, const QImage& stone) {
  QPainterPath plate;
  plate.addRoundedRect(kWindowButtonPlate, 7, 7);
  FillWithTexture(painter, plate, stone);
  painter.save();
  painter.setClipPath(plate);
  painter.fillRect(kWindowButtonPlate, QColor(0, 0, 0, 110));
  painter.restore();
  DrawInnerShadow(painter, plate, kWindowSize, 5, QPointF(0, 2), 0.8);
  DrawGoldRim(painter, plate, 2);
}

void PaintTitle(QPainter& painter) {
  const QPainterPath title = CenteredText("OAKHELM", DisplayFont(40, 2.5), QPointF(kCenterX, 67));
  const QPainterPath subtitle =
      CenteredText("LINEAGE II", DisplayFont(12, 4.5), QPointF(kCenterX, 38));
  QPainterPath both = title;
  both.addPath(subtitle);
  painter.drawImage(0, 0, ShadowOf(both, kWindowSize, QPointF(0, 3), 5, QColor(0, 0, 0, 230)));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The stroke is centred on the letters' edges. The fills below cover its inner half, so an
  // outline of about 1.1 pixels remains.
  painter.setPen(QPen(palette::kBronzeShadow, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(both);
  const QRectF box = title.boundingRect();
  QLinearGradient metal(box.topLeft(), box.bottomLeft());
  metal.setColorAt(0, palette::kGoldLight);
  // The jump from gold to dark gold between 0.48 and 0.52 gives the letters the hard horizon line
  // of polished metal.
  metal.setColorAt(0.48, palette::kGold);
  metal.setColorAt(0.52, palette::kGoldDark);
  metal.setColorAt(1, palette::kGold);
  painter.fillPath(title, metal);
  painter.fillPath(subtitle, palette::kGoldLight);
  painter.restore();
}

void PaintFrame(QPainter& painter) {
  // Each texture is made once and shared by the parts that use it, so the stone runs on from
  // plinth to body to crest.
  const QImage stone = StoneTexture(kWindowSize, 0x57013u);
  const QImage oak = OakTexture(kWindowSize, 0x0A6u);
  const QPainterPath body = NotchedRect(kBody, 20);

  // Drop shadow first, under everything: a wide soft one and a tight contact one.
  const QPainterPath outline = FrameOutline();
  painter.drawImage(0, 0, ShadowOf(outline, kWindowSize, QPointF(4, 12), 15, QColor(0, 0, 0, 200)));
  painter.drawImage(0, 0, ShadowOf(outline, kWindowSize, QPointF(0, 3), 4, QColor(0, 0, 0, 140)));

  // The ribbon hangs behind the crest and the body.
  QPainterPath ribbon = Ribbon();
  // The gradient's ends, 46 and 88, are the ribbon's own top and bottom and have to change with
  // it.
  QLinearGradient cloth(QPointF(0, 46), QPointF(0, 88));
  cloth.setColorAt(0, QColor(128, 28, 24));
  cloth.setColorAt(0.5, QColor(92, 16, 14));
  cloth.setColorAt(1, QColor(52, 8, 8));
  painter.fillPath(ribbon, cloth);
  DrawGoldRim(painter, ribbon, 2);

  // The plinth hangs below the body, which covers its upper edge.
  QPainterPath plinth = Plinth();
  FillWithTexture(painter, plinth, stone);
  ShadeBody(painter, plinth);
  DrawGoldRim(painter, plinth, 3.5);
  // Filigree scrolls running out from the gem.
  for (int side = -1; side <= 1; side += 2) {
    QPainterPath scroll;
    scroll.moveTo(kCenterX + side * 16, 483);
    scroll.cubicTo(kCenterX + side * 40, 473, kCenterX + side * 70, 485, kCenterX + side * 96, 475);
    scroll.cubicTo(kCenterX + side * 108, 470, kCenterX + side * 104, 479, kCenterX + side * 98,
                   479);
    DrawGoldRim(painter, scroll, 1.3, 0.85);
  }
  DrawGem(painter, QPointF(kCenterX, 487), 9.5, QColor(170, 30, 30));
  // The body's shadow is clipped to the plinth, because the rest of the window already has the
  // drop shadow. It must come before the body, which then hides all but the strip below its edge.
  painter.save();
  painter.setClipPath(plinth);
  painter.drawImage(0, 0, ShadowOf(body, kWindowSize, QPointF(0, 4), 5, QColor(0, 0, 0, 170)));
  painter.restore();

  FillWithTexture(painter, body, stone);
  ShadeBody(painter, body);
  DrawGoldRim(painter, body, 4.5);
  // An inner bead a few pixels inside the outer rim.
  DrawGoldRim(painter, NotchedRect(kBody.adjusted(8, 8, -8, -8), 14), 1.2, 0.7);

  PaintScene(painter);
  PaintNewsBoard(painter);
  PaintLinkRibbon(painter);
  PaintPanel(painter, oak);
  PaintWindowButtonPlate(painter, stone);

  // The crest goes over the body and ribbon already painted, so its shadow falls on both.
  QPainterPath crest = Crest();
  painter.drawImage(0, 0, ShadowOf(crest, kWindowSize, QPointF(0, 5), 7, QColor(0, 0, 0, 170)));
  FillWithTexture(painter, crest, stone);
  ShadeBody(painter, crest);
  DrawGoldRim(painter, crest, 4);
  PaintTitle(painter);

  // Last of all, since the medallion overlaps both the body's edge and the scene, and its shadow
  // has to darken them.
  const QPainterPath medallion = Medallion(kMedallionRadius);
  painter.drawImage(0, 0, ShadowOf(medallion, kWindowSize, QPointF(3, 6), 8, QColor(0, 0, 0, 190)));
  PaintEmblem(painter, kMedallionCenter, kMedallionRadius, stone);
}

}  // namespace

// Has to use the same shapes, notch radius and medallion radius as PaintFrame; otherwise the drop
// shadow would no longer fit the painted frame.
QPainterPath FrameOutline() {
  QPainterPath outline = NotchedRect(kBody, 20);
  outline = outline.united(Crest());
  outline = outline.united(Ribbon());
  outline = outline.united(Plinth());
  outline = outline.united(Medallion(kMedallionRadius));
  return outline;
}

QImage PaintBackground() {
  QImage canvas = NewCanvas(kWindowSize);
  {
    // The inner block ends the painter before the canvas is converted, so that all drawing is
    // finished by then.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    PaintFrame(painter);
  }
  return canvas.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace oak::skingen
