#pragma once
// The writer of a file transfer: fed the bytes of bzip2 streams back to back, it decompresses
// them, hashes and writes the output through a temporary file per record, and moves from one
// record of the list to the next at each stream end. It knows nothing of transfers or windows,
// so it can be driven by anything that has bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bz2/stream_decoder.h"
#include "engine/file_record.h"
#include "engine/output_file.h"
#include "engine/problem.h"
#include "engine/stream_lookahead.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace oak {

// Size of the output buffer of one decompression step.
constexpr size_t kWriterBlock = 65536;

// Results of a write the writer stopped: its file could not be opened or written; the stream
// was longer than the record's compressed size; its output grew past the record's decompressed
// size; without that size, writing on would leave less than the reserve free on the disk.
constexpr int kWriterFileError = -100;
constexpr int kWriterTooLong = -101;
constexpr int kWriterTooLarge = -102;
constexpr int kWriterLowSpace = -103;

// The free space a file of unknown decompressed size may not write into: this much, or a
// sixteenth of a smaller volume.
constexpr uint64_t kDiskReserve = 64u << 20;

// The native path the record's data goes to: its path, or its path followed by ".new" when it
// names the running launcher (the launcher cannot overwrite itself).
std::string WriterTargetPath(const File& record, const std::string& launcherFileName);

class StreamWriter {
 public:
  // What the writer reports while it writes, on the thread that feeds it.
  class Observer {
   public:
    virtual ~Observer() = default;
    // The first piece of a transfer opened the record's file.
    virtual void TransferOpened(const File& record) = 0;
    // A stream ended and the next record's file was opened in the same transfer.
    virtual void NextOpened(const File& record) = 0;
    // `bytes` of input were taken; `pieceDone` when they end a whole piece given to Write.
    virtual void Taken(int64_t bytes, bool pieceDone) = 0;
    // What went wrong with a file: a digest that differed, a file that could not be opened, a
    // damaged stream. Returns once it has been shown.
    virtual void ProblemMet(const Problem& problem) = 0;
  };

  static constexpr size_t kNoPosition = static_cast<size_t>(-1);

  // launcherFileName: the running launcher's file name, whose record is written beside it under
  // ".new" (see WriterTargetPath).
  explicit StreamWriter(std::string launcherFileName,
                        std::unique_ptr<StreamDecoder> decoder = MakeBz2Decoder());
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void SetObserver(Observer* observer) { observer_ = observer; }
  Observer* GetObserver() const { return observer_; }
  // Where the record's data goes (see WriterTargetPath).
  std::string TargetPath(const File& record) const {
    return WriterTargetPath(record, launcherFileName_);
  }
  // Paths in the temporary name space that the removal of leftovers must not touch.
  void SetKept(std::set<std::string> paths) { outFile_.SetKept(std::move(paths)); }

  // Decodes the whole streams of a transfer ahead on `threads` threads; with none, every piece is
  // decoded as it comes. A writer that decodes ahead keeps pieces before it writes them: what a
  // piece holds is written, and what is wrong with it acted on, in a later Write or at EndInput;
  // its bytes are reported taken as it comes. The files, boxes, results and positions are
  // those of a writer that does not decode ahead.
  void SetLookahead(unsigned threads, LookaheadLimits limits = {});

  // Positions the writer on the first record of the list (which it keeps a pointer to), with no
  // digest mismatch counted. Past the first record, records of size -1 are skipped as verified.
  // Position() == list.size() once every record has been written.
  void Start(std::vector<File>& list);
  // Forgets the list.
  void Stop() { list_ = nullptr; }

  // Takes one piece of a transfer. Returns `length` when the piece was taken, 0 when the writer
  // stopped (Result() tells why: BZ_DATA_ERROR_MAGIC when the bytes did not start a stream, where
  // a new transfer may resume; kWriterFileError when a file could not be opened or written; one of
  // the limits above, which StopReason() words; another bzip2 code for a damaged stream, which is
  // shown in a box). Throws what the observer throws, and std::runtime_error when the decoder
  // cannot be set up again.
  size_t Write(const char* data, size_t length);
  // Ends the input of a transfer that ended normally. A decoder that reads ahead may still hold
  // output, or the error of a damaged stream end, for bytes Write took: they are written, or the
  // error is handled as Write handles it. Returns false when the writer stopped (Result() tells
  // why), true otherwise, also when the stream was cut short (the position then did not move).
  bool EndInput();
  // Starts the input of a transfer, forgetting what an earlier one left unwritten.
  void BeginInput();
  // Ends the input of a transfer that failed: what it brought is written as far as it goes, as it
  // would have been had it been written as it came.
  void SettleInput();

  // Brings the writer back to the start of the current record, for a transfer that starts it
  // again.
  void RestartCurrent();
  // Moves from the current record to the next one to download (or the list's end).
  void MoveToNext();
  // Gives up the file being written, if any; the target stays as it was.
  void Abandon();
  // Flushes the files given their names since the last call to the disk (see OutputFile).
  bool SyncInstalled() { return outFile_.SyncInstalled(); }

  // Where the free space of the output's volume is asked for: the system by default.
  using SpaceProbe = std::function<std::optional<platform::VolumeSpace>(const std::string& folder)>;
  void SetSpaceProbe(SpaceProbe probe) { spaceOf_ = std::move(probe); }

  size_t Position() const { return current_; }
  int Result() const { return result_; }
  // For a writer stopped at one of its limits, what went wrong in the player's words; empty
  // otherwise.
  std::u16string StopReason() const;
  bool IsOpen() const { return outFile_.IsOpen(); }
  // Files whose digest differed from the manifest's since Start, and the last comparison.
  int DigestMismatches() const { return digestMismatches_; }
  bool LastDigestMatched() const { return lastDigestMatched_; }
  // Compressed bytes of the current record's stream taken so far.
  uint64_t StreamInput() const;
  const OutputFile& Output() const { return outFile_; }

 private:
  File& CurrentRecord() { return (*list_)[current_]; }
  // Past the last record.
  bool AtEnd() const;
  bool OpenCurrentFile(bool launcherRule);
  size_t Stop(int result);
  size_t StopForFile() { return Stop(kWriterFileError); }
  bool Output(const char* data, size_t length);
  bool StreamTooLong(uint64_t streamBytes);
  size_t Decode(const char* data, size_t length, bool ended, size_t from = 0);
  bool EndStream(const Digest& digest);
  bool DecodingAhead() const { return ahead_ && !direct_; }
  bool WriteAhead(bool ended);
  bool WriteAsItCame();
  // Hands a problem to the observer; a writer without one has nobody to tell.
  void Report(const Problem& problem) {
    if (observer_) observer_->ProblemMet(problem);
  }

  std::string launcherFileName_;
  std::unique_ptr<StreamDecoder> decoder_;
  Observer* observer_ = nullptr;
  std::vector<File>* list_ = nullptr;
  size_t current_ = kNoPosition;
  int result_ = 0;
  OutputFile outFile_;
  platform::Hasher md5_{platform::DigestKind::kMd5};  // digest of the file being written
  int digestMismatches_ = 0;
  bool lastDigestMatched_ = false;
  int64_t written_ = 0;  // output of the current file
  uint64_t room_ = 0;    // output allowed before the free space is looked at again
  SpaceProbe spaceOf_ = platform::SpaceOf;
  int64_t exceededLimit_ = 0;  // the limit a stopped write went past, for Problem()
  std::vector<char> buffer_;
  std::unique_ptr<StreamLookahead> ahead_;
  bool direct_ = false;      // pieces are decoded as they come
  bool resumeAhead_ = true;  // ...until a stream ends
  bool replaying_ = false;   // decoding pieces that were counted when they came
};

}  // namespace oak
