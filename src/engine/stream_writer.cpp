#include "engine/stream_writer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "engine/check.h"
#include "engine/paths.h"
#include "engine/text.h"
#include "platform/executable.h"
#include "platform/files.h"

namespace oak {

std::string WriterTargetPath(const File& record, const std::string& launcherFileName) {
  std::string path = NativePath(record.path);
  if (ToUtf8(record.path) == launcherFileName) path += ".new";
  return path;
}

StreamWriter::StreamWriter(std::string launcherFileName, std::unique_ptr<StreamDecoder> decoder)
    : launcherFileName_(std::move(launcherFileName)),
      decoder_(std::move(decoder)),
      buffer_(kWriterBlock) {}

void StreamWriter::SetLookahead(unsigned threads, LookaheadLimits limits) {
  ahead_ = threads == 0 ? nullptr : std::make_unique<StreamLookahead>(threads, limits);
  direct_ = false;
}

uint64_t StreamWriter::StreamInput() const {
  if (!DecodingAhead()) return decoder_->StreamInput();
  // Past the last record, the last stream's bytes, as the decoder keeps them after its end.
  return list_ && AtEnd() ? ahead_->LastStreamInput() : ahead_->NextStreamInput();
}

void StreamWriter::BeginInput() {
  direct_ = false;
  if (ahead_) ahead_->Clear();
}

void StreamWriter::SettleInput() {
  if (!DecodingAhead() || ahead_->Empty()) return;
  // What a failed transfer brought is decoded here to its end.
  resumeAhead_ = false;
  WriteAsItCame();
  resumeAhead_ = true;
}

void StreamWriter::Start(std::vector<File>& list) {
  BeginInput();
  list_ = &list;
  current_ = 0;
  room_ = 0;
  digestMismatches_ = 0;
  lastDigestMatched_ = false;
}

bool StreamWriter::AtEnd() const {
  return current_ >= list_->size();
}

// Opens the current record's file and starts its digest and stream.
bool StreamWriter::OpenCurrentFile(bool launcherRule) {
  const File& record = CurrentRecord();
  std::string target =
      launcherRule ? WriterTargetPath(record, launcherFileName_) : NativePath(record.path);
  if (!outFile_.Open(target)) return false;
  written_ = 0;
  md5_.Restart();
  OAK_CHECK(decoder_->Begin());
  return true;
}

// A file that cannot be opened or written, or a stream past a limit, stops the transfer as a
// failure of that file; what was written of it goes.
size_t StreamWriter::Stop(int result) {
  if (ahead_) ahead_->Clear();
  outFile_.Abandon();
  decoder_->End();
  result_ = result;
  return 0;
}

// A stream longer than the record's compressed size is not the file the manifest lists, however
// it decodes: it could expand without bound. A size of 0 is what a manifest without sizes gives.
bool StreamWriter::StreamTooLong(uint64_t streamBytes) {
  const int64_t size = CurrentRecord().size;
  if (size <= 0 || streamBytes <= static_cast<uint64_t>(size)) return false;
  exceededLimit_ = size;
  return true;
}

// Every byte of output goes through here. The manifest's decompressed size bounds a file; without
// it, the free space of the disk does, looked at again after every step of output.
bool StreamWriter::Output(const char* data, size_t n) {
  constexpr uint64_t kRoomStep = 32u << 20;
  const int64_t unpacked = CurrentRecord().unpackedSize;
  written_ += static_cast<int64_t>(n);
  if (unpacked != kUnknownSize) {
    if (written_ > unpacked) {
      exceededLimit_ = unpacked;
      result_ = kWriterTooLarge;
      return false;
    }
  } else if (n > room_) {
    std::string folder = platform::FolderPart(outFile_.TemporaryPath());
    std::optional<platform::VolumeSpace> space = spaceOf_(folder);
    const uint64_t reserve = space ? std::min(kDiskReserve, space->size / 16) : 0;
    if (!space) {
      room_ = kRoomStep;  // a system that cannot tell: the write itself fails when the disk is full
    } else if (space->free < reserve + n) {
      exceededLimit_ = static_cast<int64_t>(space->free);
      result_ = kWriterLowSpace;
      return false;
    } else {
      room_ = std::min(space->free - reserve, kRoomStep);
    }
  }
  room_ -= std::min<uint64_t>(room_, n);
  if (!outFile_.Write(data, n)) {
    result_ = kWriterFileError;
    return false;
  }
  return true;
}

std::u16string StreamWriter::StopReason() const {
  const std::u16string limit = ToWide(std::to_string(exceededLimit_));
  switch (result_) {
    case kWriterTooLong:
      return u"The server sent more than the " + limit +
             u" bytes that the update list gives for this file.";
    case kWriterTooLarge:
      return u"The file grew past the " + limit +
             u" bytes that the update list gives for it; it was not kept.";
    case kWriterLowSpace:
      return u"Not enough free space on the disk: the download stopped with " +
             ToWide(exceededLimit_ >= 1000000 ? std::to_string(exceededLimit_ / 1000000) + " MB"
                                              : std::to_string(exceededLimit_ / 1000) + " KB") +
             u" left.";
    default:
      return {};
  }
}

void StreamWriter::MoveToNext() {
  auto& files = *list_;
  ++current_;
  while (current_ < files.size() && files[current_].size == kVerifiedSize) ++current_;
}

void StreamWriter::RestartCurrent() {
  BeginInput();
  if (!outFile_.IsOpen() || decoder_->StreamInput() == 0) return;
  if (!outFile_.Restart()) {
    outFile_.Abandon();
    return;
  }
  written_ = 0;
  md5_.Restart();
  OAK_CHECK(decoder_->Begin());
}

void StreamWriter::Abandon() {
  if (ahead_) ahead_->Clear();
  outFile_.Abandon();
  decoder_->End();
}

size_t StreamWriter::Write(const char* data, const size_t n) {
  // The first piece of a transfer opens the current record's file, unless a transfer that was
  // stopped at a stream start left it open for this one.
  if (!outFile_.IsOpen() && !AtEnd()) {
    if (!OpenCurrentFile(true)) return StopForFile();
    if (observer_) observer_->TransferOpened(CurrentRecord());
  }
  if (!DecodingAhead()) {
    if (Decode(data, n, false) == 0) return 0;
    return !DecodingAhead() || WriteAhead(false) ? n : 0;
  }
  ahead_->Add(data, n);
  if (!WriteAhead(false)) return 0;
  // A piece kept to be decoded ahead counts as it comes, so that progress moves with the bytes
  // and not with the streams, which may be written much later.
  if (observer_) observer_->Taken(static_cast<int64_t>(n), true);
  return n;
}

bool StreamWriter::EndInput() {
  if (!list_) return true;
  if (DecodingAhead()) {
    ahead_->EndInput();
    if (!WriteAhead(true)) return false;
  }
  if (!outFile_.IsOpen()) return true;
  return Decode(nullptr, 0, true) == 0 && result_ == BZ_OK;
}

// Writes the streams decoded ahead in their order, waiting for them when the input has ended or
// too much of it waits. Whatever was not decoded ahead as one whole stream goes through the
// writer's own decoder from its first byte on. Returns false when the writer stopped.
bool StreamWriter::WriteAhead(const bool ended) {
  while (DecodingAhead()) {
    const bool wait = ended || ahead_->Full() || ahead_->TailTooLong();
    const StreamLookahead::Decoded* next = ahead_->Front(wait);
    if (!next) {
      if (ahead_->Empty() || !(ended || ahead_->TailTooLong() || AtEnd())) break;
      if (!WriteAsItCame()) return false;
      continue;
    }
    if (!next->whole || AtEnd() || !outFile_.IsOpen()) {
      if (!WriteAsItCame()) return false;
      continue;
    }
    if (StreamTooLong(next->end - next->begin)) {
      Stop(kWriterTooLong);
      return false;
    }
    if (!Output(next->output.data(), next->output.size())) {
      Stop(result_);
      return false;
    }
    // As a stream that ends in the writer's own decoder leaves it.
    decoder_->End();
    result_ = BZ_STREAM_END;
    if (!EndStream(next->md5)) return false;
    // Its pieces were counted as they came.
    ahead_->PopFront();
  }
  return true;
}

// Decodes the pieces from the first byte not yet written on as they came, until a stream ends
// where decoding ahead can take over again (or to the end of what came).
bool StreamWriter::WriteAsItCame() {
  direct_ = true;
  // The pieces were counted as they came.
  replaying_ = true;
  for (const auto& piece : ahead_->TakeUnwritten()) {
    if (direct_) {
      if (Decode(piece.bytes.data(), piece.bytes.size(), false, piece.from) == 0) {
        replaying_ = false;
        return false;
      }
    } else {
      ahead_->Add(piece.bytes.data(), piece.bytes.size());
    }
  }
  replaying_ = false;
  return true;
}

// The current record's stream ended with the given digest: its file is given its name when the
// digest is the manifest's, and given up otherwise, so that whatever had the name stays; then the
// next record's file is opened. Returns false when the writer stopped.
bool StreamWriter::EndStream(const Digest& digest) {
  File& record = CurrentRecord();
  const bool matched = digest == record.digest;
  if (matched) {
    if (!outFile_.Commit()) {
      StopForFile();
      return false;
    }
  } else {
    ++digestMismatches_;
    outFile_.Abandon();
    Report({u"Hashes mismatch!", record.path, ProblemLevel::kError});
  }
  lastDigestMatched_ = matched;
  MoveToNext();
  if (AtEnd()) return true;
  if (!OpenCurrentFile(false)) {
    int error = platform::LastError();
    Report({CurrentRecord().path, ToWide(std::to_string(error)), ProblemLevel::kPlain});
    {
      StopForFile();
      return false;
    }
  }
  if (observer_) observer_->NextOpened(CurrentRecord());
  return true;
}

// The piece is decoded from `from` on; its bytes before it were written already. With `ended`,
// steps with no input take what the decoder still holds until it has nothing more to give, and
// the result is 0 whether or not something failed (result_ tells).
size_t StreamWriter::Decode(const char* data, const size_t n, const bool ended, const size_t from) {
  const char* input = data + from;
  size_t left = n - from;
  while (left > 0 || ended) {
    size_t consumed = 0, produced = 0;
    result_ = decoder_->Step(input, left, buffer_.data(), buffer_.size(), consumed, produced);
    input += consumed;
    left -= consumed;

    if (result_ == BZ_OK) {
      if (StreamTooLong(decoder_->StreamInput())) return Stop(kWriterTooLong);
      md5_.Add(buffer_.data(), produced);
      if (!Output(buffer_.data(), produced)) return Stop(result_);
      if (ended && produced == 0) break;
      // No progress in either direction would loop for ever; the library reports that as an
      // error on the next step, so this only guards against a broken decoder.
      OAK_CHECK(consumed > 0 || produced > 0);
      continue;
    }

    if (result_ == BZ_STREAM_END) {
      if (StreamTooLong(decoder_->StreamInput())) return Stop(kWriterTooLong);
      md5_.Add(buffer_.data(), produced);
      std::vector<uint8_t> finished = md5_.Finish();
      OAK_CHECK(finished.size() == Digest().size());
      Digest digest{};
      std::copy(finished.begin(), finished.end(), digest.begin());
      bool written = Output(buffer_.data(), produced);
      decoder_->End();
      if (!written) return Stop(result_);
      if (!EndStream(digest)) return 0;
      if (AtEnd() && ended) break;
      if (!ended && ahead_ && direct_ && resumeAhead_ && !ahead_->Ended() && !AtEnd()) {
        // The streams after this one are decoded ahead again; the piece counts as taken once
        // they are written.
        direct_ = false;
        if (left == 0) break;
        ahead_->Add(data, n, n - left);
        if (observer_ && !replaying_) observer_->Taken(static_cast<int64_t>(n), true);
        return n;
      }
      continue;
    }

    if (result_ == BZ_DATA_ERROR_MAGIC) {
      // Not a stream where one should begin (an error page, a missing file): stop here and
      // keep the file open, so that a new transfer can resume at this record.
      decoder_->End();
      if (!decoder_->Begin()) throw std::runtime_error("301");
      if (observer_ && !replaying_)
        observer_->Taken(static_cast<int64_t>(n - left - consumed), false);
      return 0;
    }

    // Any other result, among them input left after the last record.
    outFile_.Abandon();
    decoder_->End();
    Report({ToWide(std::string_view(data, n)), u"BZ_Error: " + ToWide(std::to_string(result_)),
            ProblemLevel::kPlain});
    return 0;
  }

  if (ended) return 0;
  if (observer_ && !replaying_) observer_->Taken(static_cast<int64_t>(n), true);
  return n;
}

}  // namespace oak
