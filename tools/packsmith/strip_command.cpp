/*
 * Builds one strip picture from a folder of numbered PNG frames. Control runs one way: check the
 * folders, list the files and order them by number, decode them, hand them to EncodeXorStrip,
 * encode the result as PNG in memory, then save it. Bad names, repeated numbers and undecodable
 * pictures are gathered and reported together, while the other failures end the run at once. The
 * output file is not opened until the finished PNG bytes exist, so an earlier refusal leaves it
 * untouched.
 */
#include "strip_command.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "frontends/qt/xor_strip.h"
#include "platform/files.h"
#include "platform/save_file.h"

namespace oak::packsmith {
namespace {

namespace fs = std::filesystem;

// Ignores case, so "Glow7.PNG" counts. A file named just ".png" does not, because std::filesystem
// treats that whole name as the stem and reports an empty extension.
bool HasPngExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold in non-ASCII names.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

// The number that ends a frame's name before ".png": 12 for "glow12.png" and "012.png". More
// than nine digits is no frame number anyone means.
std::optional<long> FrameNumber(const fs::path& file) {
  const std::string stem = file.stem().string();
  size_t start = stem.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1]))) --start;
  const std::string digits = stem.substr(start);
  // Nine digits reach at most 999999999, which fits even a 32-bit long, so std::stol below cannot
  // throw for overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  return std::stol(digits);
}

std::string SizeText(const QImage& image) {
  return std::to_string(image.width()) + "x" + std::to_string(image.height());
}

}  // namespace

int RunStrip(const std::string& framesFolder, const std::string& stripFile, std::ostream& out,
             std::ostream& err) {
  std::error_code error;
  if (!fs::is_directory(framesFolder, error)) {
    err << "packsmith: " << framesFolder
        << ": not a folder; give the folder that holds the frames (frame1.png, frame2.png, ...)\n";
    return 1;
  }
  // A strip written among its frames would be read as one of them the next time.
  const fs::path stripFolder = fs::absolute(stripFile, error).parent_path();
  // Compares the folders themselves, not their spelling, so a relative path or a link to the
  // frames folder is caught too. When the strip's folder does not exist, this yields false and the
  // run goes on.
  if (fs::equivalent(stripFolder, framesFolder, error)) {
    err << "packsmith: " << stripFile
        << ": write the strip outside the frames folder, or it would be read as a frame\n";
    return 1;
  }

  std::vector<std::string> problems;
  // Sorted by number, so frame2.png comes before frame10.png, which name order would reverse. Gaps
  // are accepted: 1, 2 and 5 make three frames.
  std::map<long, fs::path> byNumber;
  for (fs::directory_iterator it(framesFolder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;  // a dangling link is no frame, not a reason to stop listing
    if (!it->is_regular_file(ignored) || !HasPngExtension(it->path())) continue;
    std::optional<long> number = FrameNumber(it->path());
    if (!number) {
      problems.push_back(it->path().string() +
                         ": its name does not end in the frame's number, like frame7.png");
      continue;
    }
    auto [place, added] = byNumber.emplace(*number, it->path());
    if (!added) {
      // Listing order is arbitrary; name the pair the same way every time.
      const auto& [first, second] = std::minmax(place->second, it->path());
      problems.push_back(second.string() + ": frame number " + std::to_string(*number) +
                         " again, beside " + first.string());
    }
  }
  // A failed step also ends the loop above, so without this check a partial listing would pass for
  // the whole folder.
  if (error) {
    err << "packsmith: " << framesFolder << ": cannot list the folder: " << error.message() << "\n";
    return 1;
  }
  // A folder whose PNGs are all misnamed already has its problems listed and needs no second
  // message.
  if (byNumber.empty() && problems.empty())
    problems.push_back(framesFolder + ": holds no PNG frames (frame1.png, frame2.png, ...)");

  std::vector<QImage> frames;
  std::vector<fs::path> files;
  for (const auto& [number, file] : byNumber) {
    QImage frame(QString::fromStdString(file.string()), "PNG");
    if (frame.isNull()) {
      problems.push_back(file.string() + ": not a PNG picture that can be decoded");
      continue;
    }
    // Both vectors grow together, so one index finds a picture and its file.
    frames.push_back(frame);
    files.push_back(file);
  }
  // Past this block there is at least one frame, which the front() and back() calls below rely on.
  if (!problems.empty()) {
    for (const std::string& problem : problems) err << "packsmith: " << problem << "\n";
    err << "packsmith: " << stripFile << " was not written.\n";
    return 1;
  }

  QImage strip;
  try {
    strip = EncodeXorStrip(frames);
  } catch (const StripFrameError& e) {
    // The index is a position in the sorted order, not the number in the name: with frames 1, 2
    // and 5, index 2 means frame5.png.
    const std::string file = files[e.Frame()].string();
    const std::string firstFile = files.front().string();
    if (e.What() == StripFrameError::Problem::kSize) {
      err << "packsmith: " << file << ": " << SizeText(frames[e.Frame()]) << ", but " << firstFile
          << " is " << SizeText(frames.front())
          << "; every frame of a strip must have the same size\n";
    } else {
      err << "packsmith: " << file << ": pixel (" << e.Pixel().x() << ", " << e.Pixel().y()
          << ") is not as transparent as in " << firstFile
          << "; the button gives every frame the first frame's transparency, so later frames may "
             "change only colours\n";
    }
    err << "packsmith: " << stripFile << " was not written.\n";
    return 1;
  }

  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !strip.save(&buffer, "PNG")) {
    err << "packsmith: " << stripFile << ": cannot encode it as PNG\n";
    return 1;
  }
  platform::SaveFile file;
  if (!file.Open(stripFile) || !file.Write(png.constData(), static_cast<size_t>(png.size())) ||
      !file.Commit(true)) {
    // Read before Abandon(), whose own system calls could replace the error that explains the
    // failure.
    const int error = platform::LastError();
    file.Abandon();
    err << "packsmith: " << stripFile << ": cannot write it: " << platform::ErrorText(error)
        << "\n";
    return 1;
  }
  // The count reported is the number of frames, not the highest frame number: 1, 2 and 5 give 3.
  out << "Wrote " << stripFile << ": " << frames.size() << " frames of " << SizeText(frames.front())
      << " from " << files.front().filename().string() << " to " << files.back().filename().string()
      << ". The button that shows it needs \"framesCount\": " << frames.size()
      << " in the layout.\n";
  return 0;
}

}  // namespace oak::packsmith
