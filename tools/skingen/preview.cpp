/*
 * Composes one sheet from finished skin pictures, which it looks up by path in a map.
 * ComposePreview first draws the window at the left under a translated painter, then stacks rows
 * of button states at the right, where each Shelf call returns the y for the next. DrawProgress
 * and Frames rebuild what a progress bar and an XOR strip look like at run time. A path absent
 * from the map ends the composition with an exception, so the map has to be complete before the
 * call.
 */
#include "preview.h"

#include <QPainter>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fonts.h"
#include "ornament.h"
#include "skin_layout.h"

namespace oak::skingen {
namespace {

// The 800 by 600 window placed here ends at x 819 and y 635, so it fits the sheet and stays left
// of the shelves. A change to any of these three constants has to keep that room.
constexpr QPoint kWindowAt{20, 36};
constexpr QSize kPreviewSize{1300, 660};
constexpr int kSideLeft = 846;

// The reference points into the map, so it lives only as long as the caller's entry. A missing
// path counts as a program error, hence logic_error with the path in its text.
const QImage& Get(const std::map<std::string, QImage>& pictures, const std::string& path) {
  auto found = pictures.find(path);
  if (found == pictures.end()) throw std::logic_error("preview misses " + path);
  return found->second;
}

// The progress bar's drawing rule: background, the bar's left part revealed (not stretched),
// the peak centred on the fill's end while the bar is not full, the decoration on top.
void DrawProgress(QPainter& painter, const QRect& rect,
                  const std::map<std::string, QImage>& pictures, const std::string& control,
                  int64_t position, int64_t max, int peakOffsetX) {
  const QImage& background = Get(pictures, "layout/" + control + ".Background.png");
  const QImage& bar = Get(pictures, "layout/" + control + ".Bar.png");
  const QImage& peak = Get(pictures, "layout/" + control + ".Peak.png");
  const QImage& decoration = Get(pictures, "layout/" + control + ".Decoration.png");
  // A new QImage holds undefined pixels, so the background goes in first and must be at least as
  // large as `rect`. Its conversion to RGB32 drops alpha, which makes that layer opaque.
  QImage buffer(rect.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter canvas(&buffer);
  canvas.drawImage(0, 0, background.convertToFormat(QImage::Format_RGB32));
  if (position > 0 && max > 0) {
    const int width = rect.width(), height = rect.height();
    // The product is formed in 64 bits before the division. At a width of 495, 40 of 100 gives 198
    // and 70 of 100 gives 346, the fraction being cut. The min holds a position beyond max to the
    // full width.
    const int m = static_cast<int>(std::min<int64_t>(position * width / max, width));
    canvas.drawImage(QRect(0, 0, m, height), bar.convertToFormat(QImage::Format_RGB32),
                     QRect(0, 0, m, height));
    if (position < max) {
      // A peak 24 wide gives half = 12 and a target 24 wide, so nothing is scaled. With m = 198
      // and an offset of -1 the target starts at x 185.
      const int half = peak.width() / 2;
      const QRect target(m - half + peakOffsetX, (height - peak.height()) / 2, 2 * half,
                         peak.height());
      canvas.drawImage(target, peak);
    }
  }
  canvas.drawImage(0, 0, decoration);
  canvas.end();
  painter.drawImage(rect.topLeft(), buffer);
}

void DrawLabel(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment align) {
  QFont font = DisplayFont(12);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(palette::kLabel);
  painter.drawText(rect, static_cast<int>(align | Qt::AlignVCenter), text);
}

void Checkerboard(QPainter& painter, const QRect& area) {
  constexpr int kCell = 16;
  for (int y = area.top(); y <= area.bottom(); y += kCell) {
    for (int x = area.left(); x <= area.right(); x += kCell) {
      const bool dark = ((x - area.left()) / kCell + (y - area.top()) / kCell) % 2 != 0;
      // The intersection trims cells at the far edges: a height of 600 is 37 cells and 8 pixels,
      // so the last row would otherwise spill 8 pixels below the area.
      painter.fillRect(QRect(x, y, kCell, kCell).intersected(area),
                       dark ? QColor(156, 156, 164) : QColor(208, 208, 214));
    }
  }
}

// A row of pictures with a caption above; returns the y below it.
int Shelf(QPainter& painter, int y, const QString& title, const std::vector<QImage>& row) {
  painter.setFont(CaptionFont(10, 0.4));
  painter.setPen(QColor(200, 190, 170));
  painter.drawText(QPoint(kSideLeft, y + 10), title);
  int x = kSideLeft, height = 0;
  for (const QImage& picture : row) {
    painter.drawImage(x, y + 16, picture);
    // Rows do not wrap. From 846 to the sheet's right edge there are 454 pixels; two pictures of
    // the START box's width take 201 + 8 + 201 = 410.
    x += picture.width() + 8;
    height = std::max(height, picture.height());
  }
  // The tallest picture sets the row's height. A row 40 high started at y 10 returns 10 + 16 + 40
  // + 12 = 78.
  return y + 16 + height + 12;
}

// Block 0 of the strip is taken as a whole picture and each later block as the XOR with the frame
// before it. Frame 30 is therefore block 0 with blocks 1 to 30 applied in turn, while index 0
// skips the loop. Each requested index starts again from block 0, so the list may be in any order,
// but an index must lie below the strip's number of blocks.
std::vector<QImage> Frames(const QImage& strip, std::initializer_list<int> which) {
  std::vector<QImage> frames;
  const int height = kStartBtn.height();
  for (int index : which) {
    // Decoding the strip here, too, shows exactly what the button will play.
    QImage frame = strip.copy(0, 0, strip.width(), height).convertToFormat(QImage::Format_ARGB32);
    for (int i = 1; i <= index; ++i) {
      for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        // Only the frame was converted; the strip is read straight from its memory, so it must
        // hold 32-bit pixels.
        const auto* block = reinterpret_cast<const QRgb*>(strip.constScanLine(i * height + y));
        // The mask leaves the top byte alone, so a frame keeps the alpha of block 0. A colour byte
        // 0x50 with a delta of 0x30 becomes 0x60.
        for (int x = 0; x < frame.width(); ++x) out[x] ^= block[x] & 0x00FFFFFFu;
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

QImage ComposePreview(const std::map<std::string, QImage>& pictures) {
  QImage preview(kPreviewSize, QImage::Format_ARGB32_Premultiplied);
  preview.fill(QColor(34, 33, 36));
  QPainter painter(&preview);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  painter.setFont(CaptionFont(11, 0.4));
  painter.setPen(QColor(220, 210, 190));
  painter.drawText(QPoint(kWindowAt.x(), 24),
                   "Lineage 2 Oakhelm - default skin (window at 40% file, 70% total)");
  const QRect window(kWindowAt, kWindowSize);
  Checkerboard(painter, window);

  // Until restore() the origin is the window's corner, so the layout boxes serve unchanged. The
  // shelves below need the sheet's own coordinates back.
  painter.save();
  painter.translate(kWindowAt);
  painter.drawImage(0, 0, Get(pictures, "pack/-1.png"));
  DrawProgress(painter, kFileProgress, pictures, "file_progress", 40, 100, -1);
  DrawProgress(painter, kTotalProgress, pictures, "total_progress", 70, 100, -1);
  const std::pair<const char*, QRect> buttons[] = {
      {"CloseBtn", kCloseBtn}, {"MinBtn", kMinBtn}, {"WebsiteBtn", kWebsiteBtn},
      {"ForumBtn", kForumBtn}, {"FbBtn", kFbBtn},   {"CpBtn", kCpBtn}};
  for (const auto& [name, rect] : buttons) {
    painter.drawImage(rect.topLeft(),
                      Get(pictures, std::string("layout/") + name + ".Picture.png"));
  }
  // The pack picture is a tall strip, so only its first frame may be drawn; the whole strip would
  // run down over the window.
  painter.drawImage(kStartBtn.topLeft(), Frames(Get(pictures, "pack/54.png"), {0}).front());
  painter.drawImage(kFullCheckBtn.topLeft(), Get(pictures, "pack/51.png"));
  DrawLabel(painter, kLblStatus, "Checking files, please wait...", Qt::AlignLeft);
  DrawLabel(painter, kSpeedStatus, "1.24 MB/s", Qt::AlignLeft);
  DrawLabel(painter, kDownloadStatus, "31.8 MB / 79.5 MB", Qt::AlignRight);
  painter.restore();

  int y = 10;
  y = Shelf(painter, y, "START: normal (frames 0, 30), over (frames 10, 30)",
            {Frames(Get(pictures, "pack/54.png"), {0, 30})});
  // An empty title still takes up the caption's 16 pixels; stepping back by 4 draws this row
  // closer to the one it continues.
  y = Shelf(painter, y - 4, "", Frames(Get(pictures, "pack/55.png"), {10, 30}));
  y = Shelf(painter, y, "START: disabled; INICIAR normal (frame 0)",
            {Get(pictures, "pack/53.png"), Frames(Get(pictures, "pack/154.png"), {0}).front()});
  y = Shelf(painter, y, "FULL CHECK: disabled, normal, over; Portuguese disabled, normal, over",
            {Get(pictures, "pack/50.png"), Get(pictures, "pack/51.png"),
             Get(pictures, "pack/52.png"), Get(pictures, "pack/150.png"),
             Get(pictures, "pack/151.png"), Get(pictures, "pack/152.png")});
  // Pictures come out grouped by control, each group in the order up, over, down that the captions
  // announce.
  auto states = [&](std::initializer_list<const char*> controls) {
    std::vector<QImage> row;
    for (const char* control : controls) {
      for (const char* kind : {"UpPict", "OverPict", "DownPict"}) {
        row.push_back(Get(pictures, std::string("layout/") + control + "." + kind + ".png"));
      }
    }
    return row;
  };
  y = Shelf(painter, y, "LINKS: up, over, down", states({"WebsiteBtn", "ForumBtn"}));
  y = Shelf(painter, y - 4, "", states({"CpBtn", "FbBtn"}));
  std::vector<QImage> small = states({"MinBtn", "CloseBtn"});
  for (const char* flag : {"engBtn", "secondlangBtn"}) {
    const QImage& picture = Get(pictures, std::string("layout/") + flag + ".Picture.png");
    small.push_back(picture);
    // scaled() without a mode uses the fast transformation, so the doubled flag shows repeated
    // pixels and no smoothing.
    small.push_back(picture.scaled(picture.width() * 2, picture.height() * 2));
  }
  Shelf(painter, y, "WINDOW: minimise, close (up, over, down); flags", small);
  painter.end();
  return preview.convertToFormat(QImage::Format_RGB32);
}

}  // namespace oak::skingen
