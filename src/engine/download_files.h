#pragma once
// The download phase: the big files one per request, the others in batches that the server's
// download.php answers with their bzip2 streams back to back, or, from a server without it, by a
// GET each, several at once.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_record.h"
#include "engine/run_result.h"

namespace oak {

class RunReporter;
class StreamWriter;
class TransferSession;
struct UpdateConfig;

// Records bigger than this are fetched one per request and ordered first.
constexpr int64_t kBigFileSize = 10485760;

// A batch is sent as soon as the sum of its sizes passes this budget.
constexpr uint32_t kBatchBudget = 20971520;

// True for a record fetched with a request of its own: one bigger than 10 MiB, or one whose path
// holds the batch list's separator ";" and so cannot be named in a batch.
bool FetchedAlone(const File& record);

// Downloads the records of the list (big files first) from the config's address.
// kUpdated when everything was transferred and every digest matched, kUpToDate when there was
// nothing to do, kFailed after a failure that has been reported.
RunResult DownloadFiles(const UpdateConfig& config, TransferSession& session, StreamWriter& writer,
                        RunReporter& reporter, std::vector<File>& files);

// Creates the folders the records' paths name, outer folders first. False after a folder that
// could not be created (reported, naming it).
bool CreateFolders(RunReporter& reporter, const std::vector<File>& files);

// One bzip2 stream of the data (block size 9, work factor 0). Throws std::runtime_error when the
// library fails.
std::string CompressBz2(const char* data, size_t length);

// Percent-encodes every byte but ASCII letters, digits and "-._~", with upper-case hexadecimal.
std::string PercentEncode(std::string_view bytes);

// "files=" followed by the encoded bzip2 stream of the list "a.bz2;b.bz2".
std::string BatchBody(const std::vector<std::u16string>& paths);

// The address of one file's stream: the base followed by the encoded path with "/" between
// folders and ".bz2".
std::string SingleFileUrl(const std::u16string& updateUrl, const std::u16string& path);

}  // namespace oak
